// The stand-in as a program, for the end-to-end tests of the interface:
//
//   mossgate-standin <upstream connection string> <fixtures folder> [replica|standalone|mongos]
//
// prints the connection string to reach it on one line, then serves until
// its standard input closes.

#include <cstdio>
#include <iostream>
#include <string>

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
  auto standin = mg::standin::StandIn::start(std::move(options));
  if (!standin) {
    std::fprintf(stderr, "%s\n", standin.error().to_text().c_str());
    return 1;
  }
  std::cout << (*standin)->uri() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
