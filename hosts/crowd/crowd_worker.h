#pragma once

// A worker process of a crowd: up to about a thousand phones on one loop,
// driven by the coordinator through JSON lines on stdin, answering on stdout.
// One process per thousand phones keeps each under the descriptor limit (a
// phone holds one MQTT connection and, now and then, an HTTP one) and lets
// the crowd use the machine's cores.
//
// Commands ({"do": NAME, ...}) and what they answer:
//   act      {vote, like, guess: {wrong, answer}, everyMs}: each phone's finger
//            acts on what its screen shows, every `everyMs` (jittered); {} stops
//   faults   {fail, lose, hang}: the network's plan from now on
//   reopen   phones with hung requests leave and enter the room again  -> {"reopened": n}
//   cut      {cut}: every phone's push link down or back
//   target   {id, sinceNs, vote?, like?, riddle?}: from now, note when each phone
//            first shows exactly this
//   converged {id}                                      -> {"convergence": {id, ms: [...]}}
//   report                                              -> {"report": {phones: [...]}}
//   fanout   {accepted: [[total, ns]...]}               -> {"fanout": [latency ms...]}
//   raw      {topic, count}: `count` plain subscribers on `topic`  -> {"rawReady": n}
//   rawReport {sentNs: [...]}: latencies of the raw messages, then the
//            subscribers go                             -> {"raw": [latency ms...]}
//   usage                                               -> {"usage": {cpuMs, rssKb, baseRssKb}}
//   quit
// Unprompted: {"ready": {loggedIn, failed}} once every phone has started, and
// {"progress": {...}} every second (requests by endpoint, pushes shown).

#include <string>

namespace tulva::crowd {

struct WorkerOptions {
  std::string service;           // "http://127.0.0.1:8300/"
  std::string broker;            // "127.0.0.1:1883"
  std::string phoneCredentials;  // the phones' USER:PASSWORD file; empty: anonymous
  std::string uidPrefix = "crowd_";
  int first = 0;
  int count = 0;
  unsigned seed = 1;
};

int runWorker(const WorkerOptions& options);

}  // namespace tulva::crowd
