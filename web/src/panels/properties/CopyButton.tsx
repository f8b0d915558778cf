// Copies a value to the clipboard; a check mark in the button's place for 1.4 s confirms it.

import { useClipboardCopy } from '../../platform/ui/clipboard';
import { t } from '../../translations';

export const COPIED_MS = 1400;

// Drawn here: the system fonts may lack the symbol characters.
function CopyIcon() {
  return (
    <svg class="icon" width="12" height="12" viewBox="0 0 24 24" aria-hidden="true">
      <rect
        x="8"
        y="8"
        width="12"
        height="12"
        rx="2"
        fill="none"
        stroke="currentColor"
        stroke-width="2"
      />
      <path d="M16 4H6a2 2 0 0 0-2 2v10" fill="none" stroke="currentColor" stroke-width="2" />
    </svg>
  );
}

function CheckIcon() {
  return (
    <svg class="icon" width="12" height="12" viewBox="0 0 24 24" aria-hidden="true">
      <path
        d="M5 12l5 5L19 7"
        fill="none"
        stroke="currentColor"
        stroke-width="2.5"
        stroke-linecap="round"
      />
    </svg>
  );
}

export function CopyButton(props: { text: string }) {
  const [copied, copyText] = useClipboardCopy(COPIED_MS, (err) =>
    console.warn('[properties] copy failed', err),
  );
  const copy = () => copyText(props.text);
  return (
    <button
      type="button"
      class={copied ? 'prop-copy copied' : 'prop-copy'}
      data-copied={copied ? 'true' : 'false'}
      title={copied ? t('properties.copied') : t('properties.copy')}
      aria-label={copied ? t('properties.copied') : t('properties.copy')}
      onClick={() => void copy()}
    >
      {copied ? <CheckIcon /> : <CopyIcon />}
    </button>
  );
}
