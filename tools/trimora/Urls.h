// Referenced files: data URIs, MIME types and the font and image names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Config.h"

// "data:" type ";base64," and the file's bytes; empty text when the path names no readable
// regular file. The type is the override for the extension (exact case) when there is one.
std::string FileToDataUri(const std::string& path, const std::map<std::string, std::string>& mime);
// RFC 4648 base64 with "=" padding and no line breaks; zero bytes give empty text.
std::string Base64Encode(const unsigned char* bytes, size_t count);
// The built-in MIME type of an extension (exact case); application/octet-stream when unknown.
std::string GetMimeType(const std::string& extension);
// Whether a file name (longer than five characters) or a bare extension names a font.
bool IsFont(const std::string& name);
// Whether a file name (longer than four characters) or a bare extension names an image.
bool IsImage(const std::string& name);

extern const char Base64Chars[65];

// The folders whose files a run may reach, resolved: the folder of the settings file and, when
// the settings set it, the folder `path`. A style sheet embeds or copies only files inside one of
// them, and a copy lands only inside one of them or the destination directory, however `src`,
// `dest` and `path` are written and wherever links lead.
std::vector<std::string> ReferenceTrees(const TConfig& config);
// True when a resolved path lies inside one of the folders.
bool IsInsideTrees(const std::string& resolved, const std::vector<std::string>& trees);
