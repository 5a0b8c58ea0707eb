// Local stand-ins for the remote scripts that pkgdown.js expects, so that the
// site works offline: the table of contents of a page is built here from its
// headings; the navbar stays in place; there are no copy buttons and no search.
(function($) {
  $.fn.headroom = function() { return this; };
  $.fn.autocomplete = function() { return this; };
  window.ClipboardJS = { isSupported: function() { return false; } };
  window.Mark = function() { this.mark = function() {}; };

  function headingId(h) {
    var id = h.id || $(h).closest("div.section, section").attr("id");
    if (!id) {
      id = "toc-" + $(h).text().trim().toLowerCase().replace(/[^a-z0-9]+/g, "-");
      h.id = id;
    }
    return id;
  }

  function headingText(h) {
    var c = $(h).clone();
    c.find(".anchor, a.anchor, .header-section-number").remove();
    return c.text().trim();
  }

  // Two levels: the page's highest heading level and the one below it.
  window.Toc = {
    init: function(opts) {
      var $nav = opts.$nav;
      if (!$nav.length) return;
      var hs = opts.$scope.filter(function() { return !$(this).closest("#toc").length; });
      if (!hs.length) return;
      var top = Math.min.apply(null, hs.map(function() { return +this.tagName[1]; }).get());
      var $list = $('<ul class="nav nav-pills flex-column"></ul>');
      var $sub = null;
      hs.each(function() {
        var level = +this.tagName[1];
        if (level > top + 1) return;
        var $li = $('<li class="nav-item"></li>').append(
          $('<a class="nav-link"></a>').attr("href", "#" + headingId(this)).text(headingText(this)));
        if (level === top || !$sub) {
          $list.append($li);
          $sub = $('<ul class="nav nav-pills flex-column"></ul>');
          $li.append($sub);
        } else {
          $sub.append($li);
        }
      });
      $list.find("ul:empty").remove();
      $nav.append($list);
    }
  };
})(window.jQuery || window.$);
