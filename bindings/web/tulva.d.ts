// Types of the web binding (tulva.js) and the web host (web_host.js).

export type ErrorCode = 'argument' | 'not_found' | 'internal' | 'refused' | 'wrong_thread' | 'reentrant' |
  'destroyed' | 'unknown_page' | 'settings';

export class TulvaError extends Error {
  readonly code: ErrorCode | `status ${number}`;
  readonly reason: string;
}

export const Gesture: { readonly TAP: 0; readonly LONG_PRESS: 1 };
export const EditPhase: { readonly BEGIN: 0; readonly CHANGE: 1; readonly END: 2 };
export const WindowEvent: { readonly SHOWN: 0; readonly HIDDEN: 1; readonly LAID_OUT: 2 };

/** A request the page sends; form and query keep the order the page wrote them. */
export interface HttpRequest {
  method: 'GET' | 'POST' | 'UPLOAD';
  url: string;
  form: Record<string, unknown>;
  query: Record<string, unknown>;
  /** UPLOAD only: the name the image picker handed back. */
  file?: string;
}

/** What came back: the body when anything was transferred, an error otherwise or for a status other than 200. */
export interface HttpReply {
  body?: string | null;
  error?: { status?: number; message?: string } | null;
}

/**
 * The device of a page. Every member is optional; a missing one means what
 * the C interface's missing callback means (iOS, environment 0, no user,
 * portrait, 375 x 667, the system clock, no network, no cache...).
 * Methods run inside the library's call: they must not call back into a
 * Page (that throws 'reentrant'). send and openImagePicker may answer at
 * once or later; the binding delivers the answer on a later turn.
 */
export interface Host {
  os?(): 'ios' | 'android';
  environmentLevel?(): number;
  platformId?(): string | null;
  roomId?(): string | null;
  loggedInUser?(): Record<string, unknown> | null;
  isFullScreen?(): boolean;
  isPortrait?(): boolean;
  homeIndicator?(): boolean | null;
  screenSize?(): { width: number; height: number };
  windowHeight?(): number;
  nowMs?(): number;
  /** Own timers (a virtual clock in tests); without them the page's setTimeout/setInterval. */
  startTimer?(fire: () => void, delayMs: number, repeating: boolean): unknown;
  cancelTimer?(handle: unknown): void;
  send?(request: HttpRequest): HttpReply | Promise<HttpReply>;
  cacheSave?(key: string, value: string): void;
  cacheRead?(key: string): string | null;
  /** Leave out when the device cannot read by prefix. */
  cacheReadPrefix?(prefix: string): Record<string, string>;
  /** Leave out when the device cannot delete a batch of keys. */
  cacheDelete?(keys: string[]): void;
  closePage?(): void;
  turn?(value: string, payload: unknown): void;
  turnOff?(value: string, payload: unknown): void;
  hideKeyboard?(): void;
  turnToPortrait?(): boolean;
  focusNotice?(fieldTag: string): void;
  measureTextWidth?(text: string, fontSize: number): number | null;
  toast?(text: string): void;
  openImagePicker?(): string | null | Promise<string | null>;
}

/** One operation of the change stream (see docs/change-stream.md). */
export interface ChangeOp {
  op: 'create' | 'update' | 'remove' | 'animate';
  id: number;
  parent?: number;
  kind?: string;
  props?: Record<string, unknown>;
  [key: string]: unknown;
}

export class Page {
  readonly destroyed: boolean;
  call(entry: string, args?: unknown[]): void;
  takeChanges(): ChangeOp[];
  snapshot(): ChangeOp[];
  gesture(node: number, gesture?: 0 | 1): void;
  gestureAt(x: number, y: number, gesture?: 0 | 1): void;
  editText(node: number, phase: 0 | 1 | 2, text?: string): void;
  scroll(node: number, offset: number): void;
  pullDown(node: number): void;
  window(event: 0 | 1 | 2): void;
  pushLinkRestored(): void;
  destroy(): void;
}

export class Tulva {
  readonly version: string;
  /** The entry functions of a page ("show", "updateActive", "onDestroy", ...); null for an unknown page. */
  entries(name: string): string[] | null;
  /**
   * "overlay", "console" or "lottery", or the file names pages open each
   * other by ("tulva_active_main", "tulva_main", "tulva_active_draw");
   * settings as the C interface's ({root: "http://..."}).
   */
  createPage(name: string, host: Host, settings?: Record<string, string> | null): Page;
}

export function loadTulva(options?: {
  moduleUrl?: string | URL;
  wasmUrl?: string | URL;
  wasmBinary?: Uint8Array;
}): Promise<Tulva>;
