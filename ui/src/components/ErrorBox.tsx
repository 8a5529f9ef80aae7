import { CircleXIcon } from "./icons";

/** A failure text inside a view; nothing at all when the text is empty. */
export function ErrorBox({ text }: { text: string | null | undefined }) {
  if (text === null || text === undefined || text === "") return null;
  return (
    <div className="error-box selectable" role="alert">
      <CircleXIcon size={15} className="error-box-icon" />
      <span className="error-box-text">{text}</span>
    </div>
  );
}
