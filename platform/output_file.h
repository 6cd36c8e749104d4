#pragma once
#include <string>
#include <string_view>

namespace orlen {

// The files the service writes for its operator (the journal, the dump files,
// "last_import.json"), each opened for one access and closed again. On Linux
// a file is made, and one that is overwritten set, readable by its owner and
// group only (0640), since these files hold personnel numbers and key codes;
// on Windows a new file, and one that is overwritten, is given to the
// administrators, LocalSystem and the service's own account alone, nothing
// inherited from the folder. A failure throws
// std::runtime_error: "Cannot open file "<path>". <the system's text>", or
// "Cannot write file …" when the file opened but the bytes did not all go.

// Appends the bytes, creating the file when it is missing.
void AppendToFile(const std::string& path, std::string_view bytes);

// Replaces the file's contents with the bytes, creating it when missing.
void OverwriteFile(const std::string& path, std::string_view bytes);

}  // namespace orlen
