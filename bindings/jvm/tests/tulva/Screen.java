package tulva;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/** A renderer's model of a page, built from its change stream: nodes by id with their props. */
final class Screen {
  private record Node(long parent, String kind, Map<String, Json> props) {}

  private final Map<Long, Node> nodes = new LinkedHashMap<>();

  void apply(String changes) {
    for (Json op : Json.parse(changes).list()) {
      String kind = op.get("op").text();
      long id = op.get("id").number();
      switch (kind) {
        case "create" -> nodes.put(
            id,
            new Node(
                op.get("parent").number(),
                op.get("kind").text(),
                new LinkedHashMap<>(op.get("props").object())));
        case "update" -> {
          Node node = nodes.get(id);
          if (node != null) {
            node.props().putAll(op.get("props").object());
          }
        }
        case "remove" -> remove(id);
        default -> {}
      }
    }
  }

  /** The texts of the labels a person sees, in tree order. */
  List<String> texts() {
    List<String> out = new ArrayList<>();
    walk(0, (id, text) -> out.add(text));
    return out;
  }

  boolean shows(String text) {
    return texts().contains(text);
  }

  /** The id of the visible label that reads text, 0 when none. */
  long label(String text) {
    long[] found = {0};
    walk(
        0,
        (id, shown) -> {
          if (found[0] == 0 && shown.equals(text)) {
            found[0] = id;
          }
        });
    return found[0];
  }

  private interface Visit {
    void label(long id, String text);
  }

  private void walk(long id, Visit visit) {
    List<Long> children = new ArrayList<>();
    if (id == 0) {
      nodes.forEach(
          (childId, node) -> {
            if (childId != 0 && node.parent() == 0) {
              children.add(childId);
            }
          });
    } else {
      Node node = nodes.get(id);
      Map<String, Json> props = node.props();
      if (props.containsKey("hidden") && props.get("hidden").isTrue()) {
        return;
      }
      if (props.containsKey("alpha") && Double.parseDouble(props.get("alpha").raw.trim()) <= 0) {
        return;
      }
      if (node.kind().equals("label")) {
        StringBuilder text = new StringBuilder();
        for (Json span : props.getOrDefault("spans", Json.parse("[]")).list()) {
            text.append(span.get("text").text());
          }
          if (text.length() > 0) {
            visit.label(id, text.toString());
          }
      }
      for (Json child : props.getOrDefault("children", Json.parse("[]")).list()) {
        children.add(child.number());
      }
    }
    for (long child : children) {
      if (nodes.containsKey(child)) {
        walk(child, visit);
      }
    }
  }

  private void remove(long id) {
    Node node = nodes.remove(id);
    if (node == null) {
      return;
    }
    for (Json child : node.props().getOrDefault("children", Json.parse("[]")).list()) {
      remove(child.number());
    }
  }
}
