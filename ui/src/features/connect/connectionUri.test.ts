import { describe, expect, it } from "vitest";

import {
  buildConnectionUri,
  DEFAULT_URI,
  getUriParam,
  LOCAL_HOST,
  maskUriPassword,
  parseConnectionUri,
  type ParsedUri,
  setUriParam,
} from "./connectionUri";

const blank: ParsedUri = { srv: false, hosts: "", username: "", password: "", database: "", params: [] };

describe("parseConnectionUri", () => {
  it("takes a full connection string apart", () => {
    expect(
      parseConnectionUri("  mongodb+srv://ad%40min:p%3Ass@a.example:27017,b.example/shop?authSource=admin&tls=true  "),
    ).toEqual({
      srv: true,
      hosts: "a.example:27017,b.example",
      username: "ad@min",
      password: "p:ss",
      database: "shop",
      params: [
        ["authSource", "admin"],
        ["tls", "true"],
      ],
    });
  });

  it.each([
    [
      "splits at the last @ and the first colon",
      "mongodb://u:p@ss:w@h",
      { username: "u", password: "p@ss:w", hosts: "h" },
    ],
    ["keeps malformed percent sequences", "mongodb://us%zzer:%E0%A4@h", { username: "us%zzer", password: "%E0%A4" }],
    ["user without password", "mongodb://alice@h", { username: "alice", password: "", hosts: "h" }],
    ["no path, no query", "mongodb://h", { database: "", params: [] }],
    ["database is not decoded", "mongodb://h/my%20db", { database: "my%20db" }],
    [
      "skips empty pieces, keys without value, bad values",
      "mongodb://h/?&a=1&&flag&b=%zz",
      {
        params: [
          ["a", "1"],
          ["flag", ""],
          ["b", "%zz"],
        ],
      },
    ],
    ["a lone ? has no parameters", "mongodb://h/db?", { database: "db", params: [] }],
  ])("%s", (_name, uri, expected) => {
    expect(parseConnectionUri(uri)).toMatchObject(expected);
  });

  it.each(["", "MONGODB://h", "postgres://h", "mongodb:/h", "localhost:27017", "mongodb+SRV://h"])(
    "refuses %j",
    (uri) => {
      expect(parseConnectionUri(uri)).toBeNull();
    },
  );
});

describe("buildConnectionUri", () => {
  it("writes the local host when no host is given, and no slash without database or parameters", () => {
    expect(buildConnectionUri(blank)).toBe(`mongodb://${LOCAL_HOST}`);
    expect(buildConnectionUri(blank)).toBe(DEFAULT_URI);
  });

  it("percent-encodes user, password and parameter values, and drops empty parameters", () => {
    const uri = buildConnectionUri({
      srv: true,
      hosts: "cluster0.example",
      username: "ad@min",
      password: "p:ss/wörd (1)!",
      database: "",
      params: [
        ["appName", "my app"],
        ["", "x"],
        ["empty", ""],
      ],
    });
    expect(uri).toBe("mongodb+srv://ad%40min:p%3Ass%2Fw%C3%B6rd%20(1)!@cluster0.example/?appName=my%20app");
  });

  it("leaves out the colon without password and the user part without user", () => {
    expect(buildConnectionUri({ ...blank, hosts: "h", username: "bob" })).toBe("mongodb://bob@h");
    expect(buildConnectionUri({ ...blank, hosts: "h", password: "orphan" })).toBe("mongodb://h");
    expect(buildConnectionUri({ ...blank, hosts: "h", database: "db" })).toBe("mongodb://h/db");
  });

  it("round-trips what it parses", () => {
    const uri = "mongodb://u%3Ax:p%40ss@h1:1,h2:2/db?replicaSet=rs0&readPreference=nearest";
    expect(buildConnectionUri(parseConnectionUri(uri)!)).toBe(uri);
  });
});

describe("URI parameters", () => {
  it("reads the first parameter ignoring case", () => {
    const parsed = parseConnectionUri("mongodb://h/?TLS=True&tls=true")!;
    expect(getUriParam(parsed, "tls")).toBe("True");
    expect(getUriParam(parsed, "authSource")).toBe("");
  });

  it("replaces every spelling of a parameter and moves it to the end", () => {
    const parsed = parseConnectionUri("mongodb://h/?tls=True&appName=x&TLS=false")!;
    const set = setUriParam(parsed, "tls", "true");
    expect(set.params).toEqual([
      ["appName", "x"],
      ["tls", "true"],
    ]);
    expect(buildConnectionUri(set)).toBe("mongodb://h/?appName=x&tls=true");
    expect(setUriParam(set, "TLS", "").params).toEqual([["appName", "x"]]);
    expect(parsed.params).toHaveLength(3); // the input is left as it was
  });
});

describe("maskUriPassword", () => {
  it.each([
    ["mongodb://bob:secret@h/db", "mongodb://bob:****@h/db"],
    ["mongodb+srv://bob:s:e@cret@h", "mongodb+srv://bob:****@cret@h"],
    ["mongodb://bob@h", "mongodb://bob@h"],
    ["mongodb://h:27017/db", "mongodb://h:27017/db"],
    ["mongodb://:pw@h", "mongodb://:pw@h"],
    ["mongodb://a:1@h?x=mongodb://b:2@k", "mongodb://a:****@h?x=mongodb://b:2@k"],
  ])("%s → %s", (uri, masked) => {
    expect(maskUriPassword(uri)).toBe(masked);
  });
});
