// Edge lines and contact shading as the viewer stores them, and the enhancement record the
// renderer takes from them.

import { signal } from '@preact/signals';
import { readStoredJson, writeStored } from '../../platform/local_store';

export const RENDER_QUALITY_STORAGE_KEY = 'quovix.renderQuality';
export type QualityLevel = 'off' | 'low' | 'high';

export interface RenderQuality {
  edges: QualityLevel;
  ao: QualityLevel;
}

const isLevel = (v: unknown): v is QualityLevel => v === 'off' || v === 'low' || v === 'high';

export function sanitizeRenderQuality(raw: unknown): RenderQuality {
  const r = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return { edges: isLevel(r.edges) ? r.edges : 'low', ao: isLevel(r.ao) ? r.ao : 'off' };
}

export function loadRenderQuality(): RenderQuality {
  return sanitizeRenderQuality(readStoredJson(RENDER_QUALITY_STORAGE_KEY));
}

export function saveRenderQuality(q: RenderQuality): void {
  writeStored(RENDER_QUALITY_STORAGE_KEY, JSON.stringify(q));
}

export interface VisualEnhancement {
  separationLines: boolean;
  quality: 'high' | 'low';
  intensity: number;
  contactShading: QualityLevel;
}

export function visualEnhancement(q: RenderQuality): VisualEnhancement {
  return {
    separationLines: q.edges !== 'off',
    quality: q.edges === 'high' ? 'high' : 'low',
    intensity: q.edges === 'high' ? 0.7 : 0.5,
    contactShading: q.ao,
  };
}

/** The page's current choice; the canvas reads it each frame, the settings dialog sets it. */
export const renderQuality = signal<RenderQuality>(loadRenderQuality());

export function setRenderQuality(patch: Partial<RenderQuality>): void {
  const next = sanitizeRenderQuality({ ...renderQuality.peek(), ...patch });
  renderQuality.value = next;
  saveRenderQuality(next);
}
