/** Icons of the copilot panel. */
import { icon } from "../../components/icons";

export const SparklesIcon = icon(
  <path d="M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9zM19 17v4M17 19h4M5 3v4M3 5h4" />,
  "SparklesIcon",
);
export const BotIcon = icon(
  <path d="M12 8V4H8M4 10a2 2 0 0 1 2-2h12a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2zM2 14h2M20 14h2M9 13v2M15 13v2" />,
  "BotIcon",
);
export const KeyIcon = icon(<path d="M2.6 18.4 2 22h4v-2h2v-2h2l1.4-1.4a6.5 6.5 0 1 0-4-4zM16.5 7.5h.01" />, "KeyIcon");
export const ListTreeIcon = icon(
  <path d="M21 12h-8M21 6H8M21 18h-8M3 6v4c0 1.1.9 2 2 2h3M3 10v6c0 1.1.9 2 2 2h3" />,
  "ListTreeIcon",
);
export const FileSearchIcon = icon(
  <path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h5M14 2v6h6M14 2l6 6v4M16.5 20.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zM21 22l-2.7-2.7" />,
  "FileSearchIcon",
);
export const GaugeIcon = icon(<path d="m12 14 4-4M3.3 19a10 10 0 1 1 17.4 0" />, "GaugeIcon");
export const SendIcon = icon(<path d="M22 2 11 13M22 2l-7 20-4-9-9-4z" />, "SendIcon");
export const StopIcon = icon(<rect x="6" y="6" width="12" height="12" rx="1" />, "StopIcon");
