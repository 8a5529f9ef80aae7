/*
 * Copies the driver's view of a client's servers into plain vectors, and on request makes the
 * driver select a server so that its view is renewed. What the driver allocates for a call is
 * freed before the function returns.
 */
#include "mongo/topology.hpp"

#include <mongoc/mongoc.h>

namespace mg::mongo {

std::vector<KnownServer> known_servers(Lease& lease) {
  std::size_t count = 0;
  mongoc_server_description_t** servers = mongoc_client_get_server_descriptions(lease.get(), &count);
  std::vector<KnownServer> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(KnownServer{mongoc_server_description_id(servers[i]), mongoc_server_description_type(servers[i]),
                              mongoc_server_description_host(servers[i])->host_and_port});
  }
  // The strings read above belong to the descriptions, so these go only after the loop has copied
  // them.
  mongoc_server_descriptions_destroy_all(servers, count);
  return out;
}

std::vector<std::string> named_hosts(Lease& lease) {
  std::vector<std::string> out;
  for (const mongoc_host_list_t* host = mongoc_uri_get_hosts(mongoc_client_get_uri(lease.get())); host != nullptr;
       host = host->next) {
    out.emplace_back(host->host_and_port);
  }
  return out;
}

void look_at_servers(Lease& lease) {
  mongoc_read_prefs_t* nearest = mongoc_read_prefs_new(MONGOC_READ_NEAREST);
  bson_error_t error;
  // Null means that none was found; the error is left unread.
  mongoc_server_description_t* found = mongoc_client_select_server(lease.get(), false, nearest, &error);
  if (found != nullptr) mongoc_server_description_destroy(found);
  mongoc_read_prefs_destroy(nearest);
}

}  // namespace mg::mongo
