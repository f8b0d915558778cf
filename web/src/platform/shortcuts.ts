// Delete, undo and redo from the keyboard in every native-layout view, surface and tool window.
// Keys are read by their physical position, so the shortcuts sit in the same place under any
// keyboard layout, a Cyrillic one included.

import { runEditCommand, type EditCommand } from './edit_state';

const MODIFIER_CODES: Record<string, string> = {
  ShiftLeft: 'shift',
  ShiftRight: 'shift',
  AltLeft: 'alt',
  AltRight: 'alt',
  ControlLeft: 'control',
  ControlRight: 'control',
};

/** The key by position: "KeyZ" gives "z" whatever letter the layout puts there. */
export function normalisedKey(e: Pick<KeyboardEvent, 'code' | 'key'>): string {
  const code = e.code ?? '';
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (code.startsWith('Arrow')) return code.toLowerCase();
  const modifier = MODIFIER_CODES[code];
  if (modifier) return modifier;
  return (e.key ?? '').toLowerCase();
}

const TEXT_ENTRY =
  'input, textarea, select, [contenteditable="true"], [contenteditable=""], [role="textbox"]';

/** True when the key goes to something the user types into; shortcuts leave those alone. */
export function isTextEntry(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(TEXT_ENTRY) !== null;
}

/** The edit command a key press asks for, or null. */
export function editShortcut(e: KeyboardEvent): EditCommand | null {
  if (e.repeat || e.defaultPrevented || isTextEntry(e.target)) return null;
  const key = normalisedKey(e);
  if (key === 'delete' && !e.ctrlKey && !e.altKey) return 'native_delete_request';
  if (!e.ctrlKey || e.altKey) return null;
  if (key === 'z') return e.shiftKey ? 'native_edit_redo' : 'native_edit_undo';
  if (key === 'y') return 'native_edit_redo';
  return null;
}

/** Listens for the edit shortcuts; returns the function that stops listening. On the window, so
 *  that a key sent to the window itself counts as one the page's elements pass up to it. */
export function installEditShortcuts(
  run: (command: EditCommand) => unknown = (command) => runEditCommand(command),
  target: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> = window,
): () => void {
  const onKey = (e: Event): void => {
    if (!(e instanceof KeyboardEvent)) return;
    const command = editShortcut(e);
    if (command === null) return;
    e.preventDefault();
    // Without arguments, so only the expected revision is sent.
    void run(command);
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
