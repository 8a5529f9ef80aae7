import { request as httpRequest } from "node:http";

/** The loopback host under test, as scripts/run-e2e started it. */
export interface Server {
  /** The page address with its token, as the host printed it. */
  pageUrl: string;
  origin: string;
  port: number;
  token: string;
}

export function server(): Server {
  const printed = process.env["MOSSGATE_E2E_URL"];
  if (!printed) throw new Error("MOSSGATE_E2E_URL is not set: run the end-to-end tests through scripts/run-e2e");
  const url = new URL(printed);
  const token = new URLSearchParams(url.hash.replace(/^#/, "")).get("token") ?? "";
  if (!token) throw new Error(`the host's address carries no token: ${printed}`);
  return { pageUrl: printed, origin: url.origin, port: Number(url.port), token };
}

/** The address of the MongoDB test server that scripts/test-server started. */
export function testUri(): string {
  const uri = process.env["MOSSGATE_TEST_URI"];
  if (!uri) throw new Error("MOSSGATE_TEST_URI is not set: start the test server (scripts/test-server start)");
  return uri;
}

export interface RawReply {
  status: number;
  body: string;
}

/**
 * Sends one request with exactly the given headers (a browser would not let a
 * test forge Host or Origin), reading its whole reply.
 */
export function rawRequest(
  method: string,
  path: string,
  headers: Record<string, string>,
  body?: string,
): Promise<RawReply> {
  const { port } = server();
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: "127.0.0.1", port, method, path, headers, timeout: 10_000 }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      const finish = () => {
        resolve({ status: res.statusCode ?? 0, body: text });
        req.destroy();
      };
      res.on("data", (chunk: string) => {
        text += chunk;
      });
      res.on("end", finish);
    });
    req.on("timeout", () => req.destroy(new Error(`no reply to ${method} ${path}`)));
    req.on("error", reject);
    req.end(body);
  });
}
