#pragma once

// The room message that opens the benchmarks' vote: four options with
// pictures, nobody has voted yet.

#include <nlohmann/json.hpp>

namespace tulva::bench {

inline const nlohmann::json kVoteCreate =
    nlohmann::json::parse(R"({"type":"hy_CreateStreamerTag","msg":{
  "_id":"vote-1","t":1,"isDeleted":false,
  "ads":{"t":1,"title":"今晚吃什么","participatePrice":0,"optionDisplay":1,"options":[
    {"title":"火锅","pic":"a.png"},{"title":"烧烤","pic":"b.png"},
    {"title":"面条","pic":"c.png"},{"title":"饺子","pic":"d.png"}]},
  "options":[{"count":0},{"count":0},{"count":0},{"count":0}]}})");

}  // namespace tulva::bench
