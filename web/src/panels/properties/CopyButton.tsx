// A value's copy button: writes the text to the clipboard and shows a check mark for 1.4 s.

import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../../translations';

export const COPIED_MS = 1400;

export function CopyButton(props: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async (): Promise<void> => {
    try {
      await navigator.clipboard.writeText(props.text);
    } catch (err) {
      console.warn('[properties] copy failed', err);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <button
      type="button"
      class={copied ? 'prop-copy copied' : 'prop-copy'}
      title={copied ? t('properties.copied') : t('properties.copy')}
      aria-label={copied ? t('properties.copied') : t('properties.copy')}
      onClick={() => void copy()}
    >
      {copied ? '✓' : '⧉'}
    </button>
  );
}
