/*
 * Answers HTTP requests on the loopback address with a JSON-RPC reply whose text is built once at
 * start and takes in the request's id. mg_baseline_start prepares the reply, the listener and one
 * epoll for each worker, then starts the threads; the first worker accepts and deals connections
 * out in turn. A connection stays with its worker, which gathers input, cuts whole requests from
 * it and queues replies, so its buffers need no lock. mg_baseline_stop joins the workers before
 * freeing what they use.
 */
#define _GNU_SOURCE
#include "baseline_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

/* A request larger than this closes its connection. */
#define MAX_REQUEST (1 << 20)

/* One client's socket with its unanswered input and unsent output. Once registered, its buffers
   are used by the worker of `epoll` alone; `next` and `previous` belong to the server's list and
   change under its lock. */
struct connection {
  int fd;
  int epoll;
  char* in;
  size_t in_used;
  size_t in_size;
  char* out;
  size_t out_used;
  size_t out_size;
  /* Never above out_used; when the two are equal, answer() sets both to 0 and reuses the buffer
     from its start. */
  size_t out_sent;
  /* Whether EPOLLOUT is asked for now. A socket with room reports it at each wait, so leaving it
     on would spin the worker. */
  int waiting;
  struct connection* next;
  struct connection* previous;
};

/* Threads over epoll, one for each processor up to this many. */
#define MAX_WORKERS 8

struct mg_baseline_server;

struct worker {
  struct mg_baseline_server* server;
  int epoll;
  pthread_t thread;
};

struct mg_baseline_server {
  int listener;
  /* An eventfd, not a flag. Its address, like that of `listener`, also marks its events in epoll. */
  int stop;
  int port;
  int workers;
  /* Changed only by the first worker's thread, so it needs no lock. */
  unsigned next_worker;
  struct worker worker[MAX_WORKERS];
  pthread_mutex_t lock; /* guards the list of connections */
  struct connection* connections;
  /* The reply body is prefix, the request's id, suffix. */
  char* prefix;
  size_t prefix_size;
  char* suffix;
  size_t suffix_size;
};

/* Doubles from 4096 bytes: 4000 used plus 200 new moves from 4096 to 8192. On -1 the old buffer is
   unchanged and still the caller's to free. */
static int append(char** buffer, size_t* used, size_t* size, const char* data, size_t n) {
  if (*used + n > *size) {
    size_t want = *size ? *size : 4096;
    while (want < *used + n) want *= 2;
    char* grown = realloc(*buffer, want);
    if (!grown) return -1;
    *buffer = grown;
    *size = want;
  }
  memcpy(*buffer + *used, data, n);
  *used += n;
  return 0;
}

/* `text` as a JSON string, quotes included, as the endpoint writes it. */
static char* json_string(const char* text, size_t* length) {
  size_t n = strlen(text);
  char* out = malloc(6 * n + 3);
  if (!out) return NULL;
  size_t o = 0;
  out[o++] = '"';
  for (size_t i = 0; i < n; ++i) {
    /* Unsigned, so that UTF-8 bytes above 0x7f are not negative and taken for control characters
       below. */
    unsigned char c = (unsigned char)text[i];
    switch (c) {
      case '"':
        out[o++] = '\\';
        out[o++] = '"';
        break;
      case '\\':
        out[o++] = '\\';
        out[o++] = '\\';
        break;
      case '\b':
        out[o++] = '\\';
        out[o++] = 'b';
        break;
      case '\f':
        out[o++] = '\\';
        out[o++] = 'f';
        break;
      case '\n':
        out[o++] = '\\';
        out[o++] = 'n';
        break;
      case '\r':
        out[o++] = '\\';
        out[o++] = 'r';
        break;
      case '\t':
        out[o++] = '\\';
        out[o++] = 't';
        break;
      default:
        if (c < 0x20) {
          o += (size_t)sprintf(out + o, "\\u%04x", c);
        } else {
          out[o++] = (char)c;
        }
    }
  }
  out[o++] = '"';
  out[o] = '\0';
  *length = o;
  return out;
}

/* The raw JSON value of the body's top-level "id" (a number or a simple
 * string), or null. */
static void request_id(const char* body, size_t n, const char** id, size_t* id_size) {
  *id = "null";
  *id_size = 4;
  const char* at = memmem(body, n, "\"id\"", 4);
  if (!at) return;
  const char* end = body + n;
  const char* p = at + 4;
  while (p < end && (*p == ' ' || *p == ':')) ++p;
  const char* start = p;
  if (p < end && *p == '"') {
    for (++p; p < end && *p != '"'; ++p) {
      /* Steps over the escaped character, so that \" does not end the string. */
      if (*p == '\\') ++p;
    }
    if (p < end) ++p;
  } else {
    while (p < end && *p != ',' && *p != '}' && *p != ' ') ++p;
  }
  /* Input that ends in a backslash inside the string leaves p one past the end; the id then stays
     null, as it does for an empty value. */
  if (p > start && p <= end) {
    *id = start;
    *id_size = (size_t)(p - start);
  }
}

/* Workers may close connections while the first one adds more, hence the lock around the
   unlinking. `c` is freed here, so the caller must not use it again. */
static void close_connection(struct mg_baseline_server* server, struct connection* c) {
  pthread_mutex_lock(&server->lock);
  if (c->previous) c->previous->next = c->next;
  if (c->next) c->next->previous = c->previous;
  if (server->connections == c) server->connections = c->next;
  pthread_mutex_unlock(&server->lock);
  epoll_ctl(c->epoll, EPOLL_CTL_DEL, c->fd, NULL);
  close(c->fd);
  free(c->in);
  free(c->out);
  free(c);
}

/* The value of the head's Content-Length, 0 when it has none. */
static size_t content_length(const char* head, size_t n) {
  const char* end = head + n;
  for (const char* line = memmem(head, n, "\r\n", 2); line;
       line = memmem(line + 2, (size_t)(end - line - 2), "\r\n", 2)) {
    /* 17 is the CRLF before the line plus the 15 characters of the name. The search begins at the
       first CRLF, so the request line is not looked at. */
    if ((size_t)(end - line) > 17 && strncasecmp(line + 2, "content-length:", 15) == 0) {
      return strtoul(line + 17, NULL, 10);
    }
    if ((size_t)(end - line) < 4) break;
  }
  return 0;
}

/* Answers every whole request in the connection's input; -1 to close it. */
static int answer(struct mg_baseline_server* server, struct connection* c) {
  size_t done = 0;
  if (c->out_sent == c->out_used) c->out_used = c->out_sent = 0;
  for (;;) {
    const char* data = c->in + done;
    size_t available = c->in_used - done;
    const char* head_end = memmem(data, available, "\r\n\r\n", 4);
    if (!head_end) break;
    size_t head = (size_t)(head_end - data);
    /* The 2 takes in the CRLF of the last header line, so a number there ends inside the head. */
    size_t length = content_length(data, head + 2);
    /* Tested before the sums below, so that a huge length cannot overflow them. */
    if (length > MAX_REQUEST) return -1;
    /* A partial request stays in the input until later reads complete it. */
    if (available < head + 4 + length) break;
    const char* id;
    size_t id_size;
    /* The id may point into the input, so it is copied to the output before the memmove below
       shifts those bytes. */
    request_id(data + head + 4, length, &id, &id_size);
    /* For the id 7 and the text "[]" without the error flag: 22 + 1 + 68 = 91 bytes. */
    size_t body = server->prefix_size + id_size + server->suffix_size;
    char status[128];
    int status_size =
        snprintf(status, sizeof status,
                 "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n\r\n", body);
    if (append(&c->out, &c->out_used, &c->out_size, status, (size_t)status_size) != 0 ||
        append(&c->out, &c->out_used, &c->out_size, server->prefix, server->prefix_size) != 0 ||
        append(&c->out, &c->out_used, &c->out_size, id, id_size) != 0 ||
        append(&c->out, &c->out_used, &c->out_size, server->suffix, server->suffix_size) != 0) {
      return -1;
    }
    done += head + 4 + length;
  }
  if (done > 0) {
    memmove(c->in, c->in + done, c->in_used - done);
    c->in_used -= done;
  }
  /* Reached without a new request too, when the socket has room again for the rest of an earlier
     reply. */
  while (c->out_sent < c->out_used) {
    ssize_t n = send(c->fd, c->out + c->out_sent, c->out_used - c->out_sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return -1;
    c->out_sent += (size_t)n;
  }
  /* Told of room to write only while a reply waits for it. */
  const int waiting = c->out_sent < c->out_used;
  if (waiting != c->waiting) {
    struct epoll_event event = {.events = EPOLLIN | (waiting ? EPOLLOUT : 0), .data.ptr = c};
    epoll_ctl(c->epoll, EPOLL_CTL_MOD, c->fd, &event);
    c->waiting = waiting;
  }
  return 0;
}

/* Takes the waiting connections, each to the next worker's epoll. */
static void accept_all(struct mg_baseline_server* server) {
  for (;;) {
    int fd = accept4(server->listener, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    /* Zeroed, so the buffers start as NULL, which realloc takes as a new block, and `waiting`
       matches the EPOLLIN-only registration below. */
    struct connection* c = calloc(1, sizeof *c);
    if (!c) {
      close(fd);
      continue;
    }
    c->fd = fd;
    c->epoll = server->worker[server->next_worker++ % (unsigned)server->workers].epoll;
    pthread_mutex_lock(&server->lock);
    c->next = server->connections;
    if (c->next) c->next->previous = c;
    server->connections = c;
    pthread_mutex_unlock(&server->lock);
    struct epoll_event event = {.events = EPOLLIN, .data.ptr = c};
    /* Comes last: from here another worker may use and even free `c`, so it must be filled and
       linked before, and left alone after. */
    epoll_ctl(c->epoll, EPOLL_CTL_ADD, fd, &event);
  }
}

/* A connection sits in one epoll and appears at most once in a batch of events, so closing it
   leaves no later event in the batch pointing at freed memory. */
static void* serve(void* arg) {
  struct worker* self = arg;
  struct mg_baseline_server* server = self->server;
  struct epoll_event events[64];
  char buffer[16384];
  for (;;) {
    int n = epoll_wait(self->epoll, events, 64, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < n; ++i) {
      void* ptr = events[i].data.ptr;
      if (ptr == &server->stop) return NULL;
      if (ptr == &server->listener) {
        accept_all(server);
        continue;
      }
      struct connection* c = ptr;
      int closed = 0;
      if (events[i].events & EPOLLIN) {
        /* One read an event: what is left is reported again. */
        ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
          got = 0;
        } else if (got <= 0 || c->in_used + (size_t)got > MAX_REQUEST ||
                   append(&c->in, &c->in_used, &c->in_size, buffer, (size_t)got) != 0) {
          /* The peer closed, the read failed, the unanswered input would pass MAX_REQUEST (heads
             and bodies together), or memory ran out. */
          closed = 1;
        }
      }
      if (closed || answer(server, c) != 0) close_connection(server, c);
    }
  }
  return NULL;
}

/* Also takes a half-built server. The threads must have ended and the connections must be closed
   before this. */
static void release(struct mg_baseline_server* server) {
  for (int i = 0; i < MAX_WORKERS; ++i) {
    if (server->worker[i].epoll >= 0) close(server->worker[i].epoll);
  }
  if (server->listener >= 0) close(server->listener);
  if (server->stop >= 0) close(server->stop);
  pthread_mutex_destroy(&server->lock);
  free(server->prefix);
  free(server->suffix);
  free(server);
}

struct mg_baseline_server* mg_baseline_start(const char* text, int failed) {
  struct mg_baseline_server* server = calloc(1, sizeof *server);
  if (!server) return NULL;
  pthread_mutex_init(&server->lock, NULL);
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  server->workers = processors < 1 ? 1 : processors > MAX_WORKERS ? MAX_WORKERS : (int)processors;
  /* calloc left 0, which is a valid descriptor that release() would close; -1 marks one not
     opened. */
  for (int i = 0; i < MAX_WORKERS; ++i) server->worker[i].epoll = -1;
  int ready = 1;
  for (int i = 0; i < server->workers; ++i) {
    server->worker[i].server = server;
    server->worker[i].epoll = epoll_create1(EPOLL_CLOEXEC);
    if (server->worker[i].epoll < 0) ready = 0;
  }
  size_t text_size = 0;
  char* quoted = json_string(text, &text_size);
  static const char kPrefix[] = "{\"jsonrpc\":\"2.0\",\"id\":";
  static const char kSuffixStart[] = ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":";
  const char* flag = failed ? "],\"isError\":true}}" : "],\"isError\":false}}";
  server->prefix = strdup(kPrefix);
  server->prefix_size = sizeof kPrefix - 1;
  /* The lone 1 is the brace that closes the content element. For "[]" without the error flag: 44 +
     4 + 1 + 19 = 68. */
  server->suffix_size = sizeof kSuffixStart - 1 + text_size + 1 + strlen(flag);
  server->suffix = malloc(server->suffix_size + 1);
  server->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  /* Never read: once written it wakes every worker for good. */
  server->stop = eventfd(0, EFD_CLOEXEC);
  /* The port is left at 0, so the system picks a free one and getsockname reads it back. */
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof address;
  /* Failures of the steps above are gathered here, so that one path cleans up; bind and the calls
     after it run only when those steps worked. */
  if (!ready || !quoted || !server->prefix || !server->suffix || server->listener < 0 || server->stop < 0 ||
      bind(server->listener, (struct sockaddr*)&address, sizeof address) != 0 || listen(server->listener, 128) != 0 ||
      getsockname(server->listener, (struct sockaddr*)&address, &length) != 0) {
    free(quoted);
    release(server);
    return NULL;
  }
  /* The content's one element is {"type":"text","text":...}. */
  snprintf(server->suffix, server->suffix_size + 1, "%s%s}%s", kSuffixStart, quoted, flag);
  free(quoted);
  server->port = ntohs(address.sin_port);
  for (int i = 0; i < server->workers; ++i) {
    struct epoll_event stop_event = {.events = EPOLLIN, .data.ptr = &server->stop};
    epoll_ctl(server->worker[i].epoll, EPOLL_CTL_ADD, server->stop, &stop_event);
  }
  /* The first worker also accepts. */
  struct epoll_event listen_event = {.events = EPOLLIN, .data.ptr = &server->listener};
  epoll_ctl(server->worker[0].epoll, EPOLL_CTL_ADD, server->listener, &listen_event);
  for (int i = 0; i < server->workers; ++i) {
    if (pthread_create(&server->worker[i].thread, NULL, serve, &server->worker[i]) != 0) {
      /* Only the i threads already started can be joined; release() goes through MAX_WORKERS
         entries and so still closes the other epolls. */
      server->workers = i;
      mg_baseline_stop(server);
      return NULL;
    }
  }
  return server;
}

int mg_baseline_port(const struct mg_baseline_server* server) { return server->port; }

void mg_baseline_stop(struct mg_baseline_server* server) {
  if (!server) return;
  uint64_t one = 1;
  if (write(server->stop, &one, sizeof one) != sizeof one) perror("baseline server stop");
  /* Joining comes first, as a worker may still be using a connection or the reply text that is
     freed next. */
  for (int i = 0; i < server->workers; ++i) pthread_join(server->worker[i].thread, NULL);
  while (server->connections) close_connection(server, server->connections);
  release(server);
}
