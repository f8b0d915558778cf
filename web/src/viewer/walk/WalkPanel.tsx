// The walk tool's window on the canvas: fly or walk, the collision switch (fly mode only), the
// speed, the key help, and on touch screens a joystick with jump and crouch buttons.

import { useRef, useState } from 'preact/hooks';
import { t } from '../../translations';
import { JOYSTICK_RADIUS_PX } from './input';
import type { WalkSession } from './session';
import { WALK_LIMITS, type WalkSettings } from './settings';

export interface WalkPanelProps {
  settings: WalkSettings;
  update(patch: Partial<WalkSettings>): void;
  /** The canvas's session, for the touch controls; absent, they are not shown. */
  session?: WalkSession | null;
  touch?: boolean;
}

export function WalkPanel(props: WalkPanelProps) {
  const { settings: s, update } = props;
  const walk = s.mode === 'walk';
  return (
    <section class="walk-panel" data-walk-panel>
      <div class="settings-row" role="group" aria-label={t('canvas.walkFly.mode')}>
        <button
          type="button"
          data-walk-mode="fly"
          aria-pressed={!walk}
          onClick={() => update({ mode: 'fly' })}
        >
          {t('canvas.walkFly.fly')}
        </button>
        <button
          type="button"
          data-walk-mode="walk"
          aria-pressed={walk}
          onClick={() => update({ mode: 'walk' })}
        >
          {t('canvas.walkFly.walk')}
        </button>
      </div>
      <label class="settings-row">
        <input
          type="checkbox"
          name="walkCollision"
          checked={walk || s.collision}
          disabled={walk}
          onChange={(e) => update({ collision: (e.target as HTMLInputElement).checked })}
        />
        <span>{t('canvas.walkFly.collision')}</span>
      </label>
      {walk && <p class="settings-note">{t('canvas.walkFly.collisionAlways')}</p>}
      <label class="settings-row">
        <span>{t('canvas.walkFly.speed')}</span>
        <input
          type="range"
          name="walkSpeed"
          min={WALK_LIMITS.speed.min}
          max={3}
          step={0.01}
          value={s.speed}
          onInput={(e) => update({ speed: Number((e.target as HTMLInputElement).value) })}
        />
        <output>{s.speed.toFixed(2)}</output>
      </label>
      <p class="settings-note" data-walk-keys>
        {t('canvas.walkFly.keys')}
      </p>
      {props.touch && props.session && <TouchControls session={props.session} />}
      <button type="button" data-walk-exit onClick={() => update({ active: false })}>
        {t('canvas.walkFly.exit')}
      </button>
    </section>
  );
}

function TouchControls(props: { session: WalkSession }) {
  const { session } = props;
  const origin = useRef<{ x: number; y: number } | null>(null);
  const [knob, setKnob] = useState({ x: 0, y: 0 });
  const [crouched, setCrouched] = useState(false);
  const move = (e: PointerEvent) => {
    const o = origin.current;
    if (!o) return;
    const dx = e.clientX - o.x;
    const dy = e.clientY - o.y;
    const d = Math.hypot(dx, dy);
    const s = d > JOYSTICK_RADIUS_PX ? JOYSTICK_RADIUS_PX / d : 1;
    setKnob({ x: dx * s, y: dy * s });
    session.joystick(dx, dy);
  };
  const end = () => {
    origin.current = null;
    setKnob({ x: 0, y: 0 });
    session.releaseJoystick();
  };
  return (
    <div class="walk-touch">
      <div
        class="walk-joystick"
        aria-label={t('canvas.walkFly.joystick')}
        onPointerDown={(e) => {
          const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
          origin.current = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
          (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          move(e);
        }}
        onPointerMove={move}
        onPointerUp={end}
        onPointerCancel={end}
      >
        <span
          class="walk-joystick-knob"
          style={{ transform: `translate(${knob.x}px, ${knob.y}px)` }}
        />
      </div>
      <button type="button" data-walk-jump onClick={() => session.touchJump()}>
        {t('canvas.walkFly.jump')}
      </button>
      <button
        type="button"
        data-walk-crouch
        aria-pressed={crouched}
        onClick={() => setCrouched(session.toggleCrouch())}
      >
        {t('canvas.walkFly.crouch')}
      </button>
    </div>
  );
}
