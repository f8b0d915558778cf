// The parser's logger: a line starts "[component]", then the operation, " #id" and " (TYPE)"
// when known. Warnings and errors always show; debug and "recovered" lines are noise on a sound
// file, so they show only with "IFC_DEBUG" set to "true" in local storage.

export interface LogContext {
  operation?: string;
  expressId?: number;
  type?: string;
}

export function ifcDebugOn(): boolean {
  try {
    return globalThis.localStorage?.getItem('IFC_DEBUG') === 'true';
  } catch {
    return false;
  }
}

function prefix(component: string, context: LogContext | undefined): string {
  let out = `[${component}]`;
  if (context?.operation) out += ` ${context.operation}`;
  if (context?.expressId !== undefined) out += ` #${context.expressId}`;
  if (context?.type) out += ` (${context.type})`;
  return out;
}

export interface ComponentLogger {
  debug(message: string, context?: LogContext): void;
  recovered(message: string, error: unknown, context?: LogContext): void;
  warn(message: string, ...rest: unknown[]): void;
  warnAt(context: LogContext, message: string, ...rest: unknown[]): void;
  error(message: string, ...rest: unknown[]): void;
}

export function componentLogger(component: string): ComponentLogger {
  return {
    debug(message, context) {
      if (ifcDebugOn()) console.debug(`${prefix(component, context)} ${message}`);
    },
    recovered(message, error, context) {
      if (ifcDebugOn()) console.debug(`${prefix(component, context)} recovered: ${message}`, error);
    },
    warn(message, ...rest) {
      console.warn(`[${component}] ${message}`, ...rest);
    },
    warnAt(context, message, ...rest) {
      console.warn(`${prefix(component, context)} ${message}`, ...rest);
    },
    error(message, ...rest) {
      console.error(`[${component}] ${message}`, ...rest);
    },
  };
}
