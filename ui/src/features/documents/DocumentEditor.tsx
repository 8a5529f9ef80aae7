/**
 * Inserts, edits or clones documents typed in shell syntax. Edit replaces
 * the document by the id it arrived with; insert and clone insert the text.
 * A failure keeps the dialog open with the text unchanged.
 */
import { useRef, useState } from "react";

import type { Ns } from "../../api/navigator";
import { Button } from "../../components/Button";
import { QueryEditor } from "../../components/editor/QueryEditor";
import { ErrorBox } from "../../components/ErrorBox";
import { Modal } from "../../components/Modal";
import { useAction } from "../../hooks/useAction";
import { commonMessages, useTranslator } from "../../i18n";
import { formatNumber } from "../../lib/format";
import { type Doc, shellText, withoutId } from "../../lib/values";
import { useAppStore } from "../../state/app";
import { documentsApi } from "./api";
import { INSERT_CARET, INSERT_TEXT, insertedText } from "./insertTemplate";
import { docsMessages } from "./messages";

export type EditorRequest = { mode: "insert" } | { mode: "edit" | "clone"; doc: Doc };

function initialEditorText(request: EditorRequest): string {
  if (request.mode === "insert") return INSERT_TEXT;
  return shellText(request.mode === "edit" ? request.doc : withoutId(request.doc));
}

export interface DocumentEditorProps {
  ns: Ns;
  request: EditorRequest;
  onClose: () => void;
  onSuccess: () => void;
}

export function DocumentEditor({ ns, request, onClose, onSuccess }: DocumentEditorProps) {
  const td = useTranslator(docsMessages);
  const tc = useTranslator(commonMessages);
  const [text, setText] = useState(() => initialEditorText(request));
  const textRef = useRef(text);
  textRef.current = text;
  const busyRef = useRef(false);

  const write = useAction(async () => {
    const toast = useAppStore.getState().toast;
    if (request.mode === "edit") {
      // The view offers Edit only for documents shown with their id.
      const id = request.doc["_id"];
      if (id === undefined) return;
      await documentsApi.replace(ns, id, textRef.current);
      toast("success", td("docs.editor.updated"));
    } else {
      const ids = await documentsApi.insert(ns, insertedText(textRef.current));
      toast("success", td("docs.editor.inserted", { n: ids.length, count: formatNumber(ids.length) }));
    }
    onSuccess();
    onClose();
  });

  // Two saves in one tick (a double Ctrl+Enter) write once: the busy state
  // shows only after the next render.
  const save = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    try {
      await write.run();
    } finally {
      busyRef.current = false;
    }
  };

  const title =
    request.mode === "edit"
      ? td("docs.editor.edit")
      : request.mode === "clone"
        ? td("docs.editor.clone")
        : td("docs.editor.insert");
  return (
    <Modal
      title={title}
      width={860}
      onClose={onClose}
      testId="document-editor"
      footer={
        <>
          <span className="muted modal-footer-hint">{td("docs.editor.footerHint")}</span>
          <Button label={tc("common.cancel")} onClick={onClose} />
          <Button
            variant="primary"
            loading={write.busy}
            label={request.mode === "edit" ? td("docs.editor.update") : td("docs.editor.insertButton")}
            onClick={() => void save()}
          />
        </>
      }
    >
      {request.mode === "insert" && <p className="muted dialog-hint">{td("docs.editor.insertHint")}</p>}
      <QueryEditor
        value={text}
        onChange={setText}
        onRun={() => void save()}
        height={460}
        autoFocus
        caret={request.mode === "insert" ? INSERT_CARET : 0}
        label={title}
        testId="document-text"
      />
      <ErrorBox text={write.error} />
    </Modal>
  );
}
