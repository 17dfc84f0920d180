// Images for the editor and the chat: reading one as base64, and writing a pasted image to a private
// folder of the user's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orvem::fs {

inline constexpr uint64_t kMaxImageBytes = 20971520;

// By the file name's extension, ASCII case ignored ("image/png" ...); none for anything else.
std::optional<std::string> image_media_type(std::string_view path);
// The extension a pasted image of this exact media type gets; none when unsupported.
std::optional<std::string> image_extension(std::string_view media_type);

// Standard alphabet, canonical "=" padding required. The error describes the first bad input.
Result<std::string> base64_decode(std::string_view text);

// fs_read_image_base64: {media_type, base64, size}.
Result<Json> read_image_base64(const std::string& path);

// The folder for pasted images: "orvem-pasted-images" in $XDG_RUNTIME_DIR, else
// "orvem-pasted-images-<uid>" in the temporary folder. Created 0700 if missing; an existing one must
// be a real directory (not a link) owned by the user, and is closed to others if it was not.
Result<std::string> pasted_images_dir();

// fs_write_temp_image: the new file's full path.
Result<std::string> write_temp_image(std::string_view base64, std::string_view media_type);

}  // namespace orvem::fs
