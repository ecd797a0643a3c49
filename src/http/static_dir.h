// Serves the files of one folder (the page files that replace the embedded ones). A request
// can never reach a file outside the folder: ".." segments, encoded separators and symbolic
// links that lead out of it all answer 404.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace zelmor::http {

// The content type given to a file by its extension ("text/html", "text/javascript", ...;
// "application/octet-stream" when unknown).
std::string_view content_type_for(std::string_view file_name);

// Answers `req` from the folder `root`, read at every request: GET and HEAD only (405 with
// `allow` otherwise); the percent-decoded path names a file under the folder, a folder serves
// its "index.html"; a missing or refused file answers 404 with an empty body.
Response serve_static_dir(const std::string& root, const Request& req);

}  // namespace zelmor::http
