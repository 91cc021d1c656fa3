#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tulva::service {

// `tulva-service admin`: sends one admin command to a running service on
// loopback and prints its reply. Returns the process exit code: 0 when the
// reply's status is 0.
int runAdminCommand(const std::string& url, const std::string& key, const std::string& command,
                    const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tulva::service
