// The rectangle of a marquee drag over the canvas: solid for a window, dashed for a crossing.

import type { ReadonlySignal } from '@preact/signals';
import { marqueeKind, marqueeRect, type MarqueeDrag } from './rectangle_select';

export function MarqueeOverlay(props: { drag: ReadonlySignal<MarqueeDrag | null> }) {
  const d = props.drag.value;
  if (d === null) return null;
  const r = marqueeRect(d);
  const kind = marqueeKind(d);
  return (
    <div
      class={`marquee-rect marquee-${kind}`}
      data-marquee={kind}
      style={{
        left: `${r.left}px`,
        top: `${r.top}px`,
        width: `${r.right - r.left}px`,
        height: `${r.bottom - r.top}px`,
      }}
    />
  );
}
