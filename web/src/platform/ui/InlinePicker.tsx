// A chooser that opens in the page itself, under (or above) its trigger button. Side panels use it
// where a native popup window would be too heavy: the popover is an ordinary element of the page,
// kept inside the viewport, and it closes on a second press, Escape or a press anywhere else.
//
// A "select" trigger behaves like a drop-down: it opens as the button goes down, so a press and
// drag reaches an item in one gesture; the click that ends that same press is swallowed. Any
// other click (the keyboard's, a script's, a later press's) toggles.

import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

const GAP = 4;
const MARGIN = 4;
const MAX_WIDTH = 280;

export interface PopoverBox {
  left: number;
  top: number;
  maxHeight: number;
  width: number;
}

/**
 * Where a popover of `size` goes for a trigger at `anchor` in a `view` of the given size: under
 * the trigger when it fits, above it when that fits better, and always inside the view.
 */
export function placePopover(
  anchor: { left: number; top: number; bottom: number },
  size: { width: number; height: number },
  view: { width: number; height: number },
): PopoverBox {
  const width = Math.max(0, Math.min(size.width, MAX_WIDTH, view.width - 2 * MARGIN));
  const left = Math.max(MARGIN, Math.min(anchor.left, view.width - MARGIN - width));
  const below = view.height - MARGIN - (anchor.bottom + GAP);
  const above = anchor.top - GAP - MARGIN;
  const underFits = size.height <= below || below >= above;
  const room = Math.max(0, underFits ? below : above);
  const height = Math.min(size.height, room);
  const top = underFits
    ? Math.max(MARGIN, Math.min(anchor.bottom + GAP, view.height - MARGIN - height))
    : Math.max(MARGIN, anchor.top - GAP - height);
  return { left, top, maxHeight: Math.max(0, Math.min(room, view.height - 2 * MARGIN)), width };
}

export function InlinePicker(props: {
  /** The data attribute the trigger carries, e.g. "data-inline-multi". */
  attr: string;
  label: ComponentChildren;
  /** "select" opens on press like a drop-down; "button" opens on click. */
  kind: 'select' | 'button';
  title?: string;
  triggerClass?: string;
  disabled?: boolean;
  /** The popover's content; `close` shuts it (after a pick, say). */
  children: (close: () => void) => ComponentChildren;
}) {
  const [open, setOpen] = useState(false);
  const [box, setBox] = useState<PopoverBox | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const pressed = useRef(false);
  const swallowClick = useRef(false);
  const close = () => setOpen(false);

  useLayoutEffect(() => {
    if (!open) {
      setBox(null);
      return;
    }
    const place = () => {
      const t = trigger.current;
      const p = popover.current;
      if (!t || !p) return;
      const a = t.getBoundingClientRect();
      const wanted = { width: Math.max(a.width, p.scrollWidth), height: p.scrollHeight };
      setBox(placePopover(a, wanted, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (e: Event) => {
      const target = e.target as Node | null;
      if (target && (trigger.current?.contains(target) || popover.current?.contains(target)))
        return;
      setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      setOpen(false);
      trigger.current?.focus();
    };
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('keydown', key, true);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('keydown', key, true);
    };
  }, [open]);

  const attrs: Record<string, string> = { [props.attr]: '' };
  if (props.kind === 'select') attrs['data-slot'] = 'select-trigger';

  return (
    <span class="inline-picker">
      <button
        {...attrs}
        ref={trigger}
        type="button"
        class={props.triggerClass ?? 'inline-picker-trigger'}
        title={props.title}
        disabled={props.disabled}
        aria-haspopup={props.kind === 'select' ? 'listbox' : 'dialog'}
        aria-expanded={open ? 'true' : 'false'}
        onPointerDown={(e) => {
          pressed.current = false;
          if (props.kind !== 'select' || e.button !== 0) return;
          pressed.current = true;
          setOpen((v) => !v);
        }}
        onPointerUp={() => {
          if (!pressed.current) return;
          pressed.current = false;
          // The click of this same press comes in the same task: it must not undo the press.
          swallowClick.current = true;
          window.setTimeout(() => {
            swallowClick.current = false;
          }, 0);
        }}
        onClick={() => {
          if (swallowClick.current) {
            swallowClick.current = false;
            return;
          }
          setOpen((v) => !v);
        }}
      >
        {props.label}
        <span class="inline-picker-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open ? (
        <div
          ref={popover}
          data-slot="popover-content"
          class="inline-picker-popover"
          role={props.kind === 'select' ? 'listbox' : 'dialog'}
          style={
            box
              ? {
                  left: `${box.left}px`,
                  top: `${box.top}px`,
                  maxHeight: `${box.maxHeight}px`,
                  minWidth: `${box.width}px`,
                  maxWidth: `${box.width}px`,
                }
              : { left: '0px', top: '0px', visibility: 'hidden' }
          }
        >
          {props.children(close)}
        </div>
      ) : null}
    </span>
  );
}
