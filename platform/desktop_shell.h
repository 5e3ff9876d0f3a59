#pragma once

#include <filesystem>
#include <string>

namespace quillora::platform {

// What the desktop offers the page bridge besides the window. Callable from any thread.

// The file: URI of an absolute path.
std::string file_uri(const std::filesystem::path& path);

// Hands uri (a file: URI of a file or folder, or a web link) to the desktop's default application
// for it and returns once that is started, without waiting for it. Throws std::runtime_error with
// the desktop's reason when nothing can open it.
void open_with_default_application(const std::string& uri);

// The folder where the user keeps documents: the desktop's documents folder (XDG) when it is set
// and exists, else the home folder.
std::filesystem::path documents_folder();

// Replaces the clipboard (the CLIPBOARD selection) with text (UTF-8). The copy runs on the window's
// event thread; the caller waits for it. False when the clipboard cannot be taken (no display, or
// the window's event loop has ended). The text stays on the clipboard after the program has ended
// when the desktop has a clipboard manager: the end of the window's event loop hands it over.
bool set_clipboard_text(const std::string& text);

}  // namespace quillora::platform
