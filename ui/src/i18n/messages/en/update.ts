// Texts of the update notice and menu, in English.
const messages = {
  "update.check": "Check for updates",
  "update.checking": "Checking…",
  "update.upToDate": "You are on the latest version.",
  "update.available": "Version {version} is available. Download the new installer from the site.",
  "update.download": "Open the download page",
  "update.notice": "Mossgate {version} available",
  "update.noticeTip": "Opens the site's download page",
  "update.dismiss": "Don't remind me about this version",
};

export default messages;
