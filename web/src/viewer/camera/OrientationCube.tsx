// The orientation cube in the corner of the canvas: a CSS 3D cube turned with the camera, whose
// faces jump to the preset views. The host feeds it the camera's rotation once per frame through
// a signal, so only the cube's own transform updates.

import type { ReadonlySignal } from '@preact/signals';
import { t } from '../../translations';
import type { PresetView } from './camera';

export interface CubeRotation {
  /** Degrees, 0..360. */
  azimuth: number;
  /** Degrees, −90..90. */
  elevation: number;
}

const FACES: readonly { view: PresetView; place: string }[] = [
  { view: 'front', place: 'translateZ(var(--cube-half))' },
  { view: 'back', place: 'rotateY(180deg) translateZ(var(--cube-half))' },
  { view: 'right', place: 'rotateY(90deg) translateZ(var(--cube-half))' },
  { view: 'left', place: 'rotateY(-90deg) translateZ(var(--cube-half))' },
  { view: 'top', place: 'rotateX(90deg) translateZ(var(--cube-half))' },
  { view: 'bottom', place: 'rotateX(-90deg) translateZ(var(--cube-half))' },
];

/** Three decimals, never "-0.000". */
function degrees(v: number): string {
  const text = (Number.isFinite(v) ? v : 0).toFixed(3);
  return text === '-0.000' ? '0.000' : text;
}

/** The cube's transform: tilt by minus the elevation after turning by minus the azimuth. */
export function cubeTransform(r: CubeRotation): string {
  return `rotateX(${degrees(-r.elevation)}deg) rotateY(${degrees(-r.azimuth)}deg)`;
}

export function OrientationCube(props: {
  rotation: ReadonlySignal<CubeRotation>;
  onView: (view: PresetView) => void;
}) {
  return (
    <div class="orientation-cube" role="group" aria-label={t('canvas.camera.cubeLabel')}>
      <div class="orientation-cube-body" style={{ transform: cubeTransform(props.rotation.value) }}>
        {FACES.map((f) => (
          <button
            key={f.view}
            type="button"
            class={`orientation-cube-face is-${f.view}`}
            data-cube-face={f.view}
            style={{ transform: f.place }}
            onClick={() => props.onView(f.view)}
          >
            {t(`canvas.camera.cube.${f.view}`)}
          </button>
        ))}
      </div>
    </div>
  );
}
