// SPDX-License-Identifier: MIT
// Saving a file so that a failure never destroys the file it was replacing, and the new file is the
// old one in everything but its bytes. docs/save.md says how, and what is left to chance.
#pragma once

#include <string>
#include <string_view>

// How a save ended, in more words than the window's two messages: for the command line.
struct TSaveOutcome {
  enum class TResult { Saved, CannotCreate, WriteFailed };
  TResult Result = TResult::Saved;
  std::string Cause;          // why it failed, as the system says it ("No space left on device")
  std::string InPlaceReason;  // set when the bytes went into the old file itself: why ("it has 2 hard links")
};

// Writes BYTES as the whole content of the file PATH.
//
// The bytes go to a temporary file in the target's folder (an unnamed one where the file system
// offers O_TMPFILE), are flushed to the disk (fsync), and the temporary file takes the target's
// name in one rename. Replacing a file, the new one first gets the old one's owner, group,
// permission bits, access control list and extended attributes; a new file gets 0666 less the
// umask, or what the folder's default ACL gives.
//
// The old file is written in place instead (kept whole if the write fails, but not if the
// program is killed meanwhile) when a rename would change it in more than its bytes or cannot be
// done: it has more than one name, its folder cannot be written or does not let it be replaced,
// or a new file cannot take on its owner, group, ACL or attributes.
//
// A symbolic link anywhere on the path is followed only as the kernel's protected-symlinks rule
// allows, whatever the system's setting: a link in a sticky, world-writable folder is followed
// only by its owner, or when the folder's owner owns it too. A followed link stays; its target
// gets the bytes. Nothing blocks: a FIFO, a device, a folder or any other file that is not a
// regular one is refused, as is an existing file without write access.
//
// After any failure the old file is as it was. No temporary file is left behind, also when
// SIGTERM, SIGHUP or SIGINT ends the program; for SIGKILL and a crash see docs/save.md.
TSaveOutcome RTLTrySaveFile(const std::string& path, std::string_view bytes);

// RTLTrySaveFile with the window's messages: raises EFCreateError "Cannot create file <PATH>" when
// the file or its temporary cannot be created or is refused, and EOutOfResources "Failed to Save
// Stream" when writing or flushing fails (a full disk, a file-size limit).
void RTLSaveFile(const std::string& path, std::string_view bytes);
