/** Makers of the schema sampler's records for tests. */
import type { FieldInfo, TypeInfo } from "../../api";

export function typeInfo(name: string, probability = 1, extra: Partial<TypeInfo> = {}): TypeInfo {
  return {
    name,
    count: Math.round(probability * 10),
    probability,
    samples: [],
    distinctCount: 0,
    distinctOverflow: false,
    min: null,
    max: null,
    avgArrayLength: null,
    maxArrayLength: null,
    ...extra,
  };
}

export function fieldInfo(
  path: string,
  types: TypeInfo[] = [],
  children: FieldInfo[] = [],
  arrayElements: FieldInfo | null = null,
): FieldInfo {
  return { name: path.split(".").at(-1)!, path, count: 10, probability: 1, types, children, arrayElements };
}
