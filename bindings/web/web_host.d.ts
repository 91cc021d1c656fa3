import type { Host, HttpRequest, HttpReply } from './tulva.js';

export function encodeForm(fields: Record<string, unknown> | null | undefined): string;

export class WebHost implements Host {
  constructor(options?: {
    session?: string | null;
    user?: Record<string, unknown> | null;
    platformId?: string | null;
    roomId?: string | null;
    os?: 'ios' | 'android';
    environmentLevel?: number;
    screen?: { width: number; height: number };
    fullScreen?: boolean;
    portrait?: boolean;
    storage?: Storage;
    storagePrefix?: string;
    fetch?: typeof fetch;
    pickFile?: () => Promise<File | null>;
    onToast?: (text: string) => void;
    onTurn?: (value: string, payload: unknown, on: boolean) => void;
    onClose?: () => void;
  });
  send(request: HttpRequest): Promise<HttpReply>;
}

export class PushLink {
  constructor(options: {
    connect: (url: string, options: object) => any;
    url: string;
    topic: string;
    username?: string;
    password?: string;
    onMessage: (text: string) => void;
    onRestored: () => void;
    onState?: (state: 'connected' | 'disconnected') => void;
  });
  close(): void;
}
