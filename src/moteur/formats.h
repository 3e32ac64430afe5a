#pragma once
// The formats the engine accepts, and the one decoder each may be opened
// with: a photo only by the libvips loader of its own format, a video only by
// the ffmpeg demuxer of its own container. A file's name says what it claims
// to be; its first bytes must agree before it is registered.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"

namespace quorel::moteur {

struct Format {
    std::string_view extension;  // lower case, no dot
    TypeMedia type;
    // A photo: the libvips loader class (its subclasses for files, buffers and
    // sources included). A video: the ffmpeg demuxer, forced on every opening.
    std::string_view decodeur;
};

// By extension, letter case ignored (IMG_0001.JPG is a photo).
std::optional<Format> format_selon_extension(const std::filesystem::path& chemin);

// Why a file's content is not what its extension claims, if it is not. A
// photo is asked of libvips (which loader would take it); a video's first
// bytes are read for its container's signature, so that a text playlist or
// a concat list never reaches ffmpeg.
std::optional<std::string> contenu_refuse(const std::filesystem::path& chemin,
                                          const Format& format);

// The libvips loaders the engine may use, all others being blocked.
std::vector<std::string_view> chargeurs_photo();

}  // namespace quorel::moteur
