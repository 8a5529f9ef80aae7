/* The yardstick of the MCP load benchmark, in plain C: a minimal keep-alive
 * HTTP/1.1 server on the loopback address, a thread over epoll for each
 * processor, that reads each request (head, Content-Length body), takes the
 * JSON-RPC id from the body and answers with the reply the endpoint gives to the benchmark's
 * tools/call, its text written once at start. What is left of the
 * endpoint's time after this is the cost of its own road. */
#ifndef MG_BENCH_BASELINE_SERVER_H
#define MG_BENCH_BASELINE_SERVER_H

#ifdef __cplusplus
extern "C" {
#endif

struct mg_baseline_server;

/* Starts a server answering every call with the tool result `text` and the
 * error flag `failed`; NULL when it could not. */
struct mg_baseline_server* mg_baseline_start(const char* text, int failed);

/* The server's port on 127.0.0.1. */
int mg_baseline_port(const struct mg_baseline_server* server);

/* Stops the server, closes its connections and frees it. */
void mg_baseline_stop(struct mg_baseline_server* server);

#ifdef __cplusplus
}
#endif

#endif
