// The drafting window's markup tools in the native layout: the web viewer's markup bar over the
// hub's markup document (which the renderer draws and adds its own strokes to), the window's own
// undo history of drawings, and the note editor the text tool opens.

import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../../translations';
import { hubValue } from '../../platform/hub_keys';
import { hasBridge, listen } from '../../platform/ipc';
import { sharedState } from '../../platform/shared_state';
import { AnnotationHistory } from '../../viewer/measure/history';
import { MarkupBar } from '../../viewer/markup/MarkupBar';
import { MarkupStore, type TextEdit } from '../../viewer/markup/store';
import { markupKeyAction, rendererCell } from './markup_window';
import { walking } from './tool_state';

interface Drafting {
  store: MarkupStore;
  history: AnnotationHistory;
}

/**
 * The window's store, made once the page holds the hub's document: made earlier, it would take
 * the document's arrival for a change of the drawings and offer to undo it.
 */
function useDrafting(): Drafting | null {
  const [drafting, setDrafting] = useState<Drafting | null>(null);
  useEffect(() => {
    const make = (): void => {
      const history = new AnnotationHistory();
      setDrafting({ store: new MarkupStore(rendererCell(hubValue('markup')), history), history });
    };
    if (!hasBridge()) {
      make();
      return;
    }
    return sharedState.whenReady(make);
  }, []);
  return drafting;
}

function NoteEditor(props: { store: MarkupStore; edit: TextEdit; changed(): void }) {
  const { store, edit, changed } = props;
  const area = useRef<HTMLTextAreaElement>(null);
  // A new note (or another note to edit) takes the keyboard as soon as it shows; the window also
  // focuses it once it has asked to be shown, whichever of the two comes last.
  const target = JSON.stringify([edit.itemId, edit.anchor]);
  useEffect(() => area.current?.focus(), [target]);
  const run = (f: () => void) => (): void => {
    f();
    changed();
  };
  return (
    <div class="markup-note-editor" data-markup-note>
      <textarea
        ref={area}
        class="markup-note-field"
        name="markupNote"
        rows={3}
        placeholder={t('markup.placeholder')}
        value={edit.value}
        onInput={(e) => {
          store.editText(e.currentTarget.value);
          changed();
        }}
        onKeyDown={(e) => {
          if (e.isComposing) return;
          // Handled here, the keys stay away from the window: its Escape would close it.
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            run(() => store.finishText())();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            run(() => store.cancelText())();
          }
        }}
      />
      <div class="markup-row">
        <button
          type="button"
          class="tool-action"
          data-native-markup-text-apply
          onClick={run(() => store.finishText())}
        >
          {t('markup.noteApply')}
        </button>
        <button
          type="button"
          class="tool-action"
          data-markup-note-cancel
          onClick={run(() => store.cancelText())}
        >
          {t('markup.noteCancel')}
        </button>
      </div>
    </div>
  );
}

export function MarkupControls() {
  const drafting = useDrafting();
  // Undo and redo live outside the document; a change of theirs alone renders again through this.
  const [, setTick] = useState(0);
  const changed = (): void => setTick((n) => n + 1);

  useEffect(() => {
    if (!drafting) return;
    const { store, history } = drafting;
    // Drawings that arrive from elsewhere (the renderer's strokes, another view) are undoable here.
    const stopObserving = hubValue<unknown>('markup').signal.subscribe(() => {
      if (store.observe()) changed();
    });
    // The viewport's Ctrl+Z and Ctrl+Y step the drawings while a markup tool is in use: that is
    // when the renderer leaves them to the page; otherwise they undo the model's edits there.
    const stopKeys = listen('native-key', (payload) => {
      const doc = store.doc;
      const action = markupKeyAction(payload, doc.enabled && doc.tool !== null && !walking());
      if (action === null) return;
      if (action === 'undo') history.undo();
      else history.redo();
      changed();
    });
    return () => {
      stopObserving();
      stopKeys();
    };
  }, [drafting]);

  if (!drafting) return null;
  const { store, history } = drafting;
  const doc = store.doc;
  return (
    <div class="tool-controls" data-tool-controls="markup">
      <MarkupBar store={store} doc={doc} history={history} changed={changed} native />
      {doc.textEdit ? <NoteEditor store={store} edit={doc.textEdit} changed={changed} /> : null}
    </div>
  );
}
