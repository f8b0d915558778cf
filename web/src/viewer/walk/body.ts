// The walker's body: a standing person of the user's height, the crouched height derived from it,
// and the eye just below the top of the head. Flying uses a smaller body with the eye at its
// middle, so a flyer clears a ceiling as far as a floor.

import type { WalkSettings } from './settings';

export interface Body {
  radius: number;
  standHeight: number;
  crouchHeight: number;
  /** Eye height above the feet, standing and crouched. */
  standEye: number;
  crouchEye: number;
}

/** How far the eye sits below the top of the body. */
export const EYE_BELOW_TOP = 0.13;
const DEFAULT_RADIUS = 0.3;
const DEFAULT_STAND = 1.75;

export function crouchHeightOf(standHeight: number, radius: number): number {
  return Math.max(0.7, standHeight * 0.686, 2 * radius + 0.05);
}

function bodyOf(standHeight: number, radius: number): Body {
  const crouchHeight = crouchHeightOf(standHeight, radius);
  return {
    radius,
    standHeight,
    crouchHeight,
    standEye: standHeight - EYE_BELOW_TOP,
    crouchEye: crouchHeight - EYE_BELOW_TOP,
  };
}

/** The walking person. A person height below 0.9 m is not a person: the default body stays. */
export function personBody(s: Pick<WalkSettings, 'personHeight' | 'capsuleWidth'>): Body {
  const radius = Number.isFinite(s.capsuleWidth) ? s.capsuleWidth / 2 : DEFAULT_RADIUS;
  const stand = s.personHeight >= 0.9 ? s.personHeight : DEFAULT_STAND;
  return bodyOf(stand, radius);
}

/** The flying body: `flySize` tall, no wider than the person, eye at its middle. */
export function flyBody(s: Pick<WalkSettings, 'flySize' | 'capsuleWidth'>): Body {
  const size = s.flySize;
  const radius = Math.min(s.capsuleWidth / 2, size / 2 - 0.01);
  return { radius, standHeight: size, crouchHeight: size, standEye: size / 2, crouchEye: size / 2 };
}
