#pragma once
#include <string>

namespace quorel::moteur {

// The engine's own page: its jobs and their progress, refreshed every second.
// It carries this run's token, which the application reads from it.
std::string page_html(const std::string& jeton);

}  // namespace quorel::moteur
