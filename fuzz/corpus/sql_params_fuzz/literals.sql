SELECT ':x', "A:B", :y -- :z
/* :w */ FROM T WHERE a = :Y AND b = 'it''s :q';  