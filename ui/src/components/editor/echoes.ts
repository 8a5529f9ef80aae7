/**
 * Tells the editor's own texts, coming back late through the parent's state,
 * from texts the parent really set.
 *
 * The parent hears of each change and passes the text back as its value. That
 * value reaches the editor after the render, so a keystroke that lands in
 * between makes an older text arrive while the editor already holds a newer
 * one. Applied, it would drop the keystroke and leave the cursor past the
 * wrong character. Texts the editor sent and the parent has not yet echoed
 * are kept in order; a value among them is an echo, and the ones before it
 * are echoes that will not come.
 */
export class EditorEchoes {
  private readonly sent: string[] = [];

  constructor(private readonly limit = 256) {}

  /** The editor's text changed to `text` and the parent was told. */
  sentByEditor(text: string): void {
    this.sent.push(text);
    if (this.sent.length > this.limit) this.sent.shift();
  }

  /**
   * True when `value` is a text the editor sent itself (the parent catching
   * up), false when the parent set a text of its own, which the editor must take.
   */
  isEcho(value: string): boolean {
    const index = this.sent.lastIndexOf(value);
    if (index < 0) {
      this.sent.length = 0;
      return false;
    }
    this.sent.splice(0, index + 1);
    return true;
  }

  /** The editor took a text from the parent: nothing it sent before is awaited any more. */
  clear(): void {
    this.sent.length = 0;
  }
}
