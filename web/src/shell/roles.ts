// Which page this web view is. Every web view loads the same bundle; the query string says what
// it shows, and the role never changes for the life of the page.

export const SURFACE_ROLES = ['settings', 'tables', 'export', 'edit-confirm'] as const;
export type SurfaceRole = (typeof SURFACE_ROLES)[number];

export const LAYOUT_ROLES = ['left', 'right', 'top', 'bottom', 'tools', 'settings'] as const;
export type LayoutRole = (typeof LAYOUT_ROLES)[number];

export type Role =
  | { kind: 'backdrop' }
  | { kind: 'surface'; surface: SurfaceRole }
  | { kind: 'marketplace'; side: 'left' | 'right' }
  | { kind: 'update' }
  | { kind: 'tables' }
  | { kind: 'export' }
  | { kind: 'edit-confirm' }
  | { kind: 'tool'; tool: string | null }
  | { kind: 'popup'; id: string | null }
  | { kind: 'layout'; layout: LayoutRole }
  | { kind: 'main' };

export interface BootParams {
  panel: string | null;
  embedded: boolean;
  tool: string | null;
  id: string | null;
  side: 'left' | 'right';
}

declare global {
  interface Window {
    __QUOVIX_EMBEDDED_SURFACE__?: unknown;
  }
}

export function readBootParams(search: string, win: Window = window): BootParams {
  const q = new URLSearchParams(search);
  return {
    panel: q.get('panel'),
    embedded: q.get('embedded') === '1' || win.__QUOVIX_EMBEDDED_SURFACE__ !== undefined,
    tool: q.get('tool'),
    id: q.get('id'),
    side: q.get('side') === 'right' ? 'right' : 'left',
  };
}

function isOneOf<T extends string>(list: readonly T[], value: string | null): value is T {
  return value !== null && (list as readonly string[]).includes(value);
}

/** The role, tested in a fixed order; anything unrecognised is the main window. */
export function chooseRole(p: BootParams): Role {
  const panel = p.panel;
  if (panel === 'backdrop') return { kind: 'backdrop' };
  if (p.embedded && isOneOf(SURFACE_ROLES, panel)) return { kind: 'surface', surface: panel };
  switch (panel) {
    case 'marketplace':
      return { kind: 'marketplace', side: p.side };
    case 'update':
      return { kind: 'update' };
    case 'tables':
      return { kind: 'tables' };
    case 'export':
      return { kind: 'export' };
    case 'edit-confirm':
      return { kind: 'edit-confirm' };
    case 'tool':
      return { kind: 'tool', tool: p.tool };
    case 'popup':
      return { kind: 'popup', id: p.id };
  }
  if (isOneOf(LAYOUT_ROLES, panel)) return { kind: 'layout', layout: panel };
  return { kind: 'main' };
}

/** The height each surface asks for once its frame is mounted, in CSS pixels. */
export const SURFACE_HEIGHT: Record<SurfaceRole, number> = {
  tables: 800,
  export: 700,
  'edit-confirm': 300,
  settings: 640,
};

export const MARKETPLACE_HEIGHT = 760;

export const SURFACE_TITLE_KEY: Record<SurfaceRole, string> = {
  tables: 'right.tables',
  export: 'export.title',
  'edit-confirm': 'delete.title',
  settings: 'settings.title',
};

/** Pages whose pointer-downs tell the native side where the user clicked. */
export function reportsOutsidePress(panel: string | null): boolean {
  return panel !== null && panel !== 'popup' && panel !== 'backdrop';
}
