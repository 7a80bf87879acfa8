// Saving a file so that a failure never destroys the file it was replacing.
#pragma once

#include <string>
#include <string_view>

// Writes BYTES as the whole content of the file PATH.
//
// The bytes go to a temporary file in the target's folder, are flushed to the disk (fsync) and
// the temporary file is then renamed over the target, which takes the target's permission bits
// (a new file gets 0666 less the umask). A symbolic link is followed: its target is replaced and
// the link stays. Nothing blocks: a FIFO, a device, a folder or any other file that is not a
// regular one is refused, as is an existing file without write access.
//
// Raises EFCreateError "Cannot create file <PATH>" when the file or its temporary cannot be
// created or is refused, and EOutOfResources "Failed to Save Stream" when writing, flushing or
// closing fails (a full disk, a file-size limit). After any failure the old file is as it was
// and no temporary file is left behind.
void RTLSaveFile(const std::string& path, std::string_view bytes);
