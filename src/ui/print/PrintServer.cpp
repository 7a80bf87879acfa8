// SPDX-License-Identifier: MIT
#include "ui/print/PrintServer.h"

#include <cups/cups.h>

#include <chrono>

namespace {
// Called by libcups when a wait on the connection passes the timeout: give up, and say so.
int GiveUp(http_t*, void* timedOut) {
  *static_cast<bool*>(timedOut) = true;
  return 0;
}
}  // namespace

bool PrintServerUnresponsive(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, timeoutMs, nullptr);
  if (!http) return Clock::now() - start >= std::chrono::milliseconds(timeoutMs);

  bool timedOut = false;
  httpSetTimeout(http, timeoutMs / 1000.0, GiveUp, &timedOut);
  // The cheapest request every server answers, with a default printer or without one.
  ipp_t* response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_DEFAULT), "/");
  ippDelete(response);
  httpClose(http);
  return timedOut && !response;
}
