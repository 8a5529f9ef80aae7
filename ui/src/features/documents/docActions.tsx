/** What the document views offer on one document, and the buttons that offer it. */
import { IconButton } from "../../components/Button";
import { CloneIcon, CopyIcon, PencilIcon, TrashIcon } from "../../components/icons";
import { commonMessages, useTranslator } from "../../i18n";
import { type Doc, hasId } from "../../lib/values";
import { docsMessages } from "./messages";

/** What a view may offer on one document; a control shows only when its action is given. */
export interface DocActions {
  onEdit?: (doc: Doc) => void;
  onCopy?: (doc: Doc) => void;
  onClone?: (doc: Doc) => void;
  onDelete?: (doc: Doc) => void;
}

/** Edit and Delete need the document's id; a document shown without one offers neither. */
export function actionsFor(doc: Doc, actions: DocActions): DocActions {
  if (hasId(doc)) return actions;
  const { onEdit: _edit, onDelete: _delete, ...rest } = actions;
  return rest;
}

/**
 * A document's action buttons: Edit, Copy (where `copy` asks for it), Clone
 * and Delete, each shown only when its action is given.
 */
export function DocActionButtons({
  doc,
  actions,
  iconSize,
  copy = false,
}: {
  doc: Doc;
  actions: DocActions;
  iconSize: number;
  copy?: boolean;
}) {
  const td = useTranslator(docsMessages);
  const tc = useTranslator(commonMessages);
  return (
    <>
      {actions.onEdit && (
        <IconButton title={tc("common.edit")} onClick={() => actions.onEdit?.(doc)}>
          <PencilIcon size={iconSize} />
        </IconButton>
      )}
      {copy && actions.onCopy && (
        <IconButton title={tc("common.copy")} onClick={() => actions.onCopy?.(doc)}>
          <CopyIcon size={iconSize} />
        </IconButton>
      )}
      {actions.onClone && (
        <IconButton title={td("docs.action.clone")} onClick={() => actions.onClone?.(doc)}>
          <CloneIcon size={iconSize} />
        </IconButton>
      )}
      {actions.onDelete && (
        <IconButton title={tc("common.delete")} danger onClick={() => actions.onDelete?.(doc)}>
          <TrashIcon size={iconSize} />
        </IconButton>
      )}
    </>
  );
}
