// Referenced files: data URIs, MIME types and the font and image names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Config.h"
#include "Paths.h"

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

// The tree whose files a style sheet may reach: the smallest folder that holds the folder of the
// settings file, the folders of `src` and `path`, and the folder of every sheet given, as absolute
// tidied texts. Decided on the paths as written: links are not followed, since a link inside the
// user's folders is the user's. Folders that share no folder (on two drives) make the tree the top
// of each (the drives' roots). A path without a drive lies on the working folder's drive.
// Relative paths are made absolute by the name of the working folder that gives the narrowest
// tree (its names through links: the system's, the shell's, the settings' own spelling).
TFolders ReferenceTree(const TConfig& config, const std::vector<std::string>& sheets);
// True when an absolute tidied path lies inside the tree.
bool IsInsideTree(const std::string& absolute, const TFolders& tree);
// True when a reference's tidied path (relative ones below the working folder) lies inside the tree.
bool IsReferenceInTree(const std::string& path, const TFolders& tree);
// The tree's folders as a warning names them: each quoted, separated by commas.
std::string QuotedFolders(const TFolders& tree);
// The smallest folder holding the given ones, relative ones put under the working folder by the
// name here, as absolute tidied texts. Folders that share none (two drives) are held by the top
// of each: a folder far from the others widens the result to what they share, up to the root, on
// every system alike.
std::vector<std::string> JoinedFolders(const std::vector<std::string>& folders, const std::string& here);
