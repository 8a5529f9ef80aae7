/** Records of the application core. */

/** The answer of the update feed. */
export interface UpdateStatus {
  current: string;
  latest: string;
  available: boolean;
}
