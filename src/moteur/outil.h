#pragma once
// Running the media tools (ffmpeg, ffprobe) as child processes that can never
// outlive the engine: each child is killed by the kernel if the thread that
// started it goes away, even when the engine itself is killed with SIGKILL.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel::moteur {

// The tool named by `variable` when it is set, else `nom` looked up on PATH.
std::expected<std::filesystem::path, std::string> chemin_outil(const char* variable,
                                                               const char* nom);

struct Fin {
    bool tue = false;  // ended by a signal
    int code = -1;     // exit status otherwise
};

// Runs `programme` to its end. Every line it writes (standard output and error
// together) goes to `ligne`. `suivre` is told the child's pid as soon as it
// exists and 0 just before the child is reaped; when it answers false at the
// start the child is killed at once (a cancel that arrived before the launch).
std::expected<Fin, std::string> executer(const std::filesystem::path& programme,
                                         const std::vector<std::string>& arguments,
                                         const std::function<void(std::string_view)>& ligne,
                                         const std::function<bool(pid_t)>& suivre);

// Random bytes from the kernel, written in lower-case hexadecimal.
std::string hex_aleatoire(std::size_t octets);

// A random (version 4) UUID in lower case.
std::string uuid_aleatoire();

}  // namespace quorel::moteur
