/**
 * Keeps a session's input in order. Each write is its own bridge call, and
 * calls in flight at the same time may reach the back end in any order (the
 * loopback host serves them on several connections), so one write is sent at
 * a time and whatever is typed meanwhile goes out joined in the next one.
 * Failed writes are dropped: the shell shows what it did receive.
 */
export function createInputQueue(send: (data: string) => Promise<unknown>): (data: string) => void {
  let pending = "";
  let busy = false;
  const flush = () => {
    if (busy || pending === "") return;
    const data = pending;
    pending = "";
    busy = true;
    send(data)
      .catch(() => undefined)
      .finally(() => {
        busy = false;
        flush();
      });
  };
  return (data) => {
    pending += data;
    flush();
  };
}

/**
 * The same rule for values where only the last one counts (the terminal's
 * size): one call at a time, and of the values given meanwhile only the
 * latest is sent.
 */
export function createLatestSender<T>(send: (value: T) => Promise<unknown>): (value: T) => void {
  let pending: { value: T } | null = null;
  let busy = false;
  const flush = () => {
    if (busy || pending === null) return;
    const { value } = pending;
    pending = null;
    busy = true;
    send(value)
      .catch(() => undefined)
      .finally(() => {
        busy = false;
        flush();
      });
  };
  return (value) => {
    pending = { value };
    flush();
  };
}
