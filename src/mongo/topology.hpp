#pragma once
// What the driver knows of a client's servers: the descriptions its
// monitors keep, the hosts its connection string names, and a fresh look
// at them on demand.
//
// Thread-safety: as the Lease each takes (one thread at a time).

#include <cstdint>
#include <string>
#include <vector>

#include "mongo/client.hpp"

namespace mg::mongo {

// One server as the driver's monitors last saw it.
struct KnownServer {
  std::uint32_t id = 0;
  // The driver's type name: "Standalone", "RSPrimary", "Mongos",
  // "LoadBalancer", "Unknown", "PossiblePrimary" and the rest.
  std::string type;
  std::string address;
};

// Every server the driver describes for the client of `lease`.
std::vector<KnownServer> known_servers(Lease& lease);

// The hosts ("host:port") the client's connection string names, in its
// order.
std::vector<std::string> named_hosts(Lease& lease);

// Has the driver select a server (nearest) now: one that finds none up
// asks the monitors for an immediate check and waits for it (at most the
// selection timeout).
void look_at_servers(Lease& lease);

}  // namespace mg::mongo
