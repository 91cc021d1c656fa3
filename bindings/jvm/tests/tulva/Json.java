package tulva;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Just enough JSON for the tests (the JDK has none): a parsed value keeps its source text, so a
 * form value goes out as the JSON text the page wrote.
 */
final class Json {
  final Object
      value; // String, Boolean, null, a number as its text, List<Json> or Map<String, Json>
  final String raw;

  private Json(Object value, String raw) {
    this.value = value;
    this.raw = raw;
  }

  static Json parse(String text) {
    Reader reader = new Reader(text);
    Json parsed = reader.value();
    reader.skipSpace();
    if (reader.at != text.length()) {
      throw new IllegalArgumentException("trailing text in JSON at " + reader.at);
    }
    return parsed;
  }

  Json get(String key) {
    @SuppressWarnings("unchecked")
    Map<String, Json> object = value instanceof Map ? (Map<String, Json>) value : Map.of();
    Json found = object.get(key);
    return found != null ? found : new Json(null, "null");
  }

  @SuppressWarnings("unchecked")
  List<Json> list() {
    return value instanceof List ? (List<Json>) value : List.of();
  }

  @SuppressWarnings("unchecked")
  Map<String, Json> object() {
    return value instanceof Map ? (Map<String, Json>) value : Map.of();
  }

  String text() { return value instanceof String s ? s : null; }

  long number() { return Long.parseLong(raw.trim()); }

  boolean isTrue() { return Boolean.TRUE.equals(value); }

  /** A string as its text, anything else as its JSON text, as the host encodes form values. */
  String formText() { return value instanceof String s ? s : raw.trim(); }

  static String quote(String text) {
    StringBuilder out = new StringBuilder("\"");
    for (char c : text.toCharArray()) {
      switch (c) {
        case '"' -> out.append("\\\"");
        case '\\' -> out.append("\\\\");
        case '\n' -> out.append("\\n");
        default -> {
          if (c < 0x20) {
            out.append(String.format("\\u%04x", (int) c));
          } else {
            out.append(c);
          }
        }
      }
    }
    return out.append('"').toString();
  }

  private static final class Reader {
    final String text;
    int at;

    Reader(String text) {
      this.text = text;
    }

    void skipSpace() {
      while (at < text.length() && Character.isWhitespace(text.charAt(at))) {
        at++;
      }
    }

    Json value() {
      skipSpace();
      int start = at;
      Object parsed = switch (peek()) {
        case '{' -> object();
        case '[' -> array();
        case '"' -> string();
        case 't' -> word("true", Boolean.TRUE);
        case 'f' -> word("false", Boolean.FALSE);
        case 'n' -> word("null", null);
        default -> number();
      };
      return new Json(parsed, text.substring(start, at));
    }

    private char peek() {
      if (at >= text.length()) {
        throw new IllegalArgumentException("JSON ends early");
      }
      return text.charAt(at);
    }

    private void expect(char c) {
      skipSpace();
      if (peek() != c) {
        throw new IllegalArgumentException("expected " + c + " at " + at);
      }
      at++;
    }

    private Map<String, Json> object() {
      Map<String, Json> members = new LinkedHashMap<>();
      expect('{');
      skipSpace();
      if (peek() == '}') {
        at++;
        return members;
      }
      while (true) {
        skipSpace();
        String key = string();
        expect(':');
        members.put(key, value());
        skipSpace();
        if (peek() == ',') {
          at++;
          continue;
        }
        expect('}');
        return members;
      }
    }

    private List<Json> array() {
      List<Json> items = new ArrayList<>();
      expect('[');
      skipSpace();
      if (peek() == ']') {
        at++;
        return items;
      }
      while (true) {
        items.add(value());
        skipSpace();
        if (peek() == ',') {
          at++;
          continue;
        }
        expect(']');
        return items;
      }
    }

    private String string() {
      expect('"');
      StringBuilder out = new StringBuilder();
      while (peek() != '"') {
        char c = text.charAt(at++);
        if (c != '\\') {
          out.append(c);
          continue;
        }
        char escaped = text.charAt(at++);
        switch (escaped) {
          case 'n' -> out.append('\n');
          case 't' -> out.append('\t');
          case 'r' -> out.append('\r');
          case 'b' -> out.append('\b');
          case 'f' -> out.append('\f');
          case 'u' -> {
            out.append((char) Integer.parseInt(text.substring(at, at + 4), 16));
            at += 4;
          }
          default -> out.append(escaped);
        }
      }
      at++;
      return out.toString();
    }

    private Object word(String word, Object meaning) {
      if (!text.startsWith(word, at)) {
        throw new IllegalArgumentException("bad JSON word at " + at);
      }
      at += word.length();
      return meaning;
    }

    private String number() {
      int start = at;
      while (at < text.length() && "+-0123456789.eE".indexOf(text.charAt(at)) >= 0) {
        at++;
      }
      if (start == at) {
        throw new IllegalArgumentException("bad JSON at " + at);
      }
      return text.substring(start, at);
    }
  }
}
