// The stand-in as a program, for the end-to-end tests of the interface:
//
//   mossgate-standin <upstream connection string> <fixtures folder> [replica|standalone|mongos]
//
// prints the connection string to reach it on one line, then serves until
// its standard input closes. A line "delay <command> <collection> <ms>" on
// its standard input holds every later such command on that collection for
// that long before it goes on (a server that answers late); the stand-in
// prints "held <command> <collection>" as it begins to hold one.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/standin/standin.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <upstream uri> <fixtures folder> [replica|standalone|mongos]\n", argv[0]);
    return 2;
  }
  auto upstream = mg::standin::host_port_of(argv[1]);
  if (!upstream) {
    std::fprintf(stderr, "%s\n", upstream.error().to_text().c_str());
    return 2;
  }
  mg::standin::Options options;
  options.upstream_host = upstream->first;
  options.upstream_port = upstream->second;
  options.fixtures = argv[2];
  const std::string kind = argc > 3 ? argv[3] : "replica";
  if (kind == "standalone") options.kind = mg::standin::Kind::standalone;
  if (kind == "mongos") options.kind = mg::standin::Kind::mongos;
  struct Delay {
    std::mutex mutex;
    std::string command;
    std::string collection;
    std::chrono::milliseconds length{0};
  };
  auto delay = std::make_shared<Delay>();
  options.on_message = [delay](const mg::Json& body) {
    if (body.empty() || !body.begin()->is_string()) return;
    std::chrono::milliseconds length{0};
    {
      std::lock_guard lock(delay->mutex);
      if (body.begin().key() != delay->command || body.begin()->get<std::string>() != delay->collection) return;
      length = delay->length;
      std::cout << "held " << delay->command << " " << delay->collection << std::endl;
    }
    std::this_thread::sleep_for(length);
  };
  auto standin = mg::standin::StandIn::start(std::move(options));
  if (!standin) {
    std::fprintf(stderr, "%s\n", standin.error().to_text().c_str());
    return 1;
  }
  std::cout << (*standin)->uri() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb, command, collection;
    long long ms = 0;
    if (words >> verb >> command >> collection >> ms && verb == "delay") {
      std::lock_guard lock(delay->mutex);
      delay->command = command;
      delay->collection = collection;
      delay->length = std::chrono::milliseconds(ms);
    }
  }
  return 0;
}
