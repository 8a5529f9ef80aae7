// Texts of the shell terminal view, in English.
const messages = {
  "shell.checking": "Looking for mongosh…",
  "shell.missing.title": "mongosh not found",
  "shell.missing.body": "The Shell uses mongosh, the official MongoDB shell. It was not found on this computer. Download the official version (kept just for Mossgate) or choose an executable that is already installed.",
  "shell.missing.download": "Download official mongosh",
  "shell.missing.choose": "Choose mongosh.exe…",
  "shell.missing.chooseUnix": "Choose the mongosh executable…",
  "shell.missing.retry": "Search again",
  "shell.missing.manual": "To install it manually: {url}",
  "shell.download.label": "MB",
  "shell.download.running": "Downloading the official mongosh…",
  "shell.download.cancel": "Cancel",
  "shell.download.done": "mongosh {version} installed",
  "shell.header.version": "mongosh {version}",
  "shell.header.restart": "Restart mongosh",
  "shell.header.clear": "Clear the screen",
  "shell.source.custom": "chosen",
  "shell.source.bundled": "downloaded",
  "shell.source.path": "PATH",
  "shell.source.system": "installed",
  "shell.closed": "Session ended.",
  "shell.closedCode": "mongosh exited (code {code}).",
  "shell.openFailed": "Failed to open mongosh: {error}",
  "shell.reconnect": "Reconnect",
  "shell.hint": "Ctrl+Shift+C copies · Ctrl+Shift+V pastes · right-click copies or pastes",
};

export default messages;
