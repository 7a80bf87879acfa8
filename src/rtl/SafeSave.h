// Writing a whole file so that a reader sees the old file or the new one, never half of either.
#pragma once

#include <string>
#include <string_view>

// Writes bytes to a temporary file in path's folder, flushes it to the disk and renames it over
// path. Raises EFCreateError "Cannot create file <path>" when the file cannot be created, and
// EOutOfResources "Failed to Save Stream" when writing fails; either way path is as it was and
// no temporary file is left.
void RTLSaveFile(const std::string& path, std::string_view bytes);
