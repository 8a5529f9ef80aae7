/** The back-end calls of the shell view: finding or downloading mongosh, and terminal sessions. */
import { type Channel, type Invoke, invoke as bridgeInvoke, type MongoshPath, type ShellEvent } from "../../api";

export interface ShellApi {
  /** Null searches the usual places; a path is validated and remembered. */
  find(customPath: string | null): Promise<MongoshPath | null>;
  download(jobId: string): Promise<MongoshPath>;
  cancelJob(jobId: string): Promise<boolean>;
  open(connId: string, db: string | null, cols: number, rows: number, onEvent: Channel<ShellEvent>): Promise<string>;
  write(id: string, data: string): Promise<null>;
  resize(id: string, cols: number, rows: number): Promise<null>;
  close(id: string): Promise<null>;
}

function createShellApi(invoke: Invoke = bridgeInvoke): ShellApi {
  return {
    find: (customPath) => invoke("shell_find_mongosh", { customPath }),
    download: (jobId) => invoke("shell_download_mongosh", { jobId }),
    cancelJob: (jobId) => invoke("cancel_job", { jobId }),
    open: (connId, db, cols, rows, onEvent) => invoke("shell_open", { connId, db, cols, rows, onEvent }),
    write: (id, data) => invoke("shell_write", { id, data }),
    resize: (id, cols, rows) => invoke("shell_resize", { id, cols, rows }),
    close: (id) => invoke("shell_close", { id }),
  };
}

export const shellApi: ShellApi = createShellApi((cmd, ...args) => bridgeInvoke(cmd, ...args));
