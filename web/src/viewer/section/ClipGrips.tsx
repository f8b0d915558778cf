// The clip box's face grips over the canvas; the grip being dragged is marked.

import { GRIP_RADIUS_PX, type Grip } from './clip_grips';
import type { ClipFace } from './clip_box_store';

export function ClipGrips(props: { grips: readonly Grip[]; active: ClipFace | null }) {
  const shown = props.grips.filter((g) => g.screen !== null);
  if (shown.length === 0) return null;
  return (
    <svg class="clip-grips" aria-hidden="true">
      {shown.map((g) => (
        <circle
          key={g.face}
          data-grip={g.face}
          class={g.face === props.active ? 'clip-grip clip-grip-active' : 'clip-grip'}
          cx={g.screen!.x}
          cy={g.screen!.y}
          r={GRIP_RADIUS_PX}
        />
      ))}
    </svg>
  );
}
