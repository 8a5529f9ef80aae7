// The generator's exports, for the test that holds src/api/generated/ to it.
export function generateApiTypes(surface: unknown): Promise<Record<string, string>>;
export function readSurface(): unknown;
