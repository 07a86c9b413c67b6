// Internet Explorer before 9 gets the jQuery line that still supports it.
if (document.all && !document.addEventListener) {
    document.write('<script src="asset/js/jquery.min.1.11.3.js"><\/script>');
} else {
    document.write('<script src="asset/js/jquery.min.js"><\/script>');
}
