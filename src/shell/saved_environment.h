#pragma once
// Environment variables set for a while and then put back as they were:
// values read by a library at one moment (GTK's start, a dictionary's load)
// that the programs started later must not inherit. Main thread only, as
// every change of the environment.
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorel::shell {

class SavedEnvironment {
  public:
    SavedEnvironment() = default;
    // Records the present value (or absence) of each name.
    explicit SavedEnvironment(std::initializer_list<const char*> names);
    SavedEnvironment(SavedEnvironment&& other) noexcept;
    // Puts back what this one holds before taking the other's.
    SavedEnvironment& operator=(SavedEnvironment&& other) noexcept;
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;
    ~SavedEnvironment();

    // Whether something is still to be put back.
    bool holding() const { return !saved_.empty(); }
    // Puts every recorded variable back as it was, once.
    void restore();

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace quorel::shell
