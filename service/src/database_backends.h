#pragma once

#include <memory>
#include <string>

#include "database.h"

namespace tulva::service {

// The two backends behind Database::open.
std::unique_ptr<Database> openSqlite(const std::string& path, Durability durability);
std::unique_ptr<Database> openPostgres(const std::string& uri, Durability durability);

}  // namespace tulva::service
