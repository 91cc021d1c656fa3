#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "harness.h"

namespace tulva::test {

// One broker and one seeded service (development mode, direct saves) shared by
// every test of the binary; tests that need other settings start their own.
class ServiceSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite();

 protected:
  void SetUp() override;  // ends whatever a previous test left running

  static Broker& broker() { return *broker_; }
  static ServiceProcess& service() { return *service_; }
  static HttpClient http() { return service_->client(); }

  static std::string resource(const std::string& name) {
    return service_->seed()["resources"][name].get<std::string>();
  }

  // Thin wrappers over the endpoints, acting as a given user.
  static std::string session(const std::string& uid);
  static std::string streamerToken(const std::string& uid);
  static std::string watcherToken(const std::string& uid);
  static Reply streamerCall(const std::string& endpoint, Fields fields,
                            const std::string& uid = "streamer1");
  static Reply watcherCall(const std::string& endpoint, Fields fields, const std::string& uid);
  static Reply participate(const std::string& uid, const std::string& tagId, Fields extra);
  static Reply admin(const std::string& command, const Fields& fields);
  // Publishes a resource in streamer1's room; fails the test when refused.
  static std::string publish(const std::string& resourceId, const std::string& uid = "streamer1");
  static void endTag(const std::string& tagId, const std::string& uid = "streamer1");
  static std::string saveResource(const Fields& content, const std::string& uid = "streamer1");
  static Fields voteContent(const std::string& title, int price = 0, int options = 2) {
    return voteForm(title, price, options);
  }

 private:
  // Destroyed at exit, which stops the service and the broker.
  static std::unique_ptr<Broker> broker_;
  static std::unique_ptr<ServiceProcess> service_;
  static std::unique_ptr<TempDir> assetsDir_;
  static std::map<std::string, std::string> sessions_;
};

}  // namespace tulva::test
