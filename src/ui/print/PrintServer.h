// SPDX-License-Identifier: MIT
// The print server, asked before anything waits on it without bound.
#pragma once

// True when the CUPS server that printing would use (CUPS_SERVER, client.conf, the local
// default) takes a connection but does not answer a request within timeoutMs, or does not take
// the connection within that time. A server that refuses at once, or is not there, is not
// unresponsive: printing then finds no printer by itself, quickly.
bool PrintServerUnresponsive(int timeoutMs);
