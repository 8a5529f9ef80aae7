/**
 * Failures of back-end calls.
 *
 * A command rejects either with the back end's error record (a message key,
 * its parameters and an optional technical detail) or with anything else: a
 * text from the dispatcher ("Command x not found", bad arguments), or a
 * failure of the bridge itself. The interface turns both into a message; it
 * recognises the record by its shape alone.
 */
export interface AppError {
  code: string;
  params: Record<string, string>;
  detail?: string | null;
}

export function isAppError(value: unknown): value is AppError {
  if (typeof value !== "object" || value === null) return false;
  const record = value as { code?: unknown; params?: unknown };
  return (
    typeof record.code === "string" &&
    typeof record.params === "object" &&
    record.params !== null &&
    !Array.isArray(record.params)
  );
}

/** A failure of the transport rather than of a command (refused request, malformed reply). */
export class BridgeError extends Error {
  /** The HTTP status when the loopback door refused the request. */
  readonly status: number | undefined;

  constructor(message: string, status?: number) {
    super(message);
    this.name = "BridgeError";
    this.status = status;
  }
}

/**
 * Reports an exception from a handler without interrupting the delivery that
 * called it: the next message or event still reaches its handler, and the
 * exception still surfaces as an uncaught error.
 */
export function rethrowAsync(error: unknown): void {
  setTimeout(() => {
    throw error;
  }, 0);
}
