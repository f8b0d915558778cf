// A copy button's state: the text goes to the clipboard, and `copied` holds for a moment to
// confirm it. A refused clipboard leaves the button as it was.

import { useEffect, useRef, useState } from 'preact/hooks';

export function useClipboardCopy(
  confirmMs: number,
  onError?: (err: unknown) => void,
): [boolean, (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async (text: string): Promise<void> => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (err) {
      onError?.(err);
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), confirmMs);
  };
  return [copied, copy];
}
