#pragma once
// The benchmarks' own data on the test server (MOSSGATE_TEST_URI): one
// client and one collection held for as long as a benchmark fills, reads or
// drops them. Header only; the benchmark links libmongoc.

#include <mongoc/mongoc.h>

#include <string>

namespace mg::bench {

class TestServerCollection {
 public:
  TestServerCollection(const std::string& uri, const char* db, const char* name)
      : db_(db), client_(mongoc_client_new(uri.c_str())), coll_(mongoc_client_get_collection(client_, db, name)) {}
  TestServerCollection(const TestServerCollection&) = delete;
  TestServerCollection& operator=(const TestServerCollection&) = delete;
  ~TestServerCollection() {
    mongoc_collection_destroy(coll_);
    mongoc_client_destroy(client_);
  }

  mongoc_collection_t* get() const { return coll_; }

  // Drops the collection's whole database; a failure leaves it as it was.
  void drop_database() const {
    bson_t* drop = BCON_NEW("dropDatabase", BCON_INT32(1));
    mongoc_client_command_simple(client_, db_.c_str(), drop, nullptr, nullptr, nullptr);
    bson_destroy(drop);
  }

 private:
  std::string db_;
  mongoc_client_t* client_;
  mongoc_collection_t* coll_;
};

}  // namespace mg::bench
